// A value or the one line of text that says why there is none: how every failure travels.
#pragma once

#include <expected>
#include <string>

namespace voxtrel {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace voxtrel
