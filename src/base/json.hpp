// JSON text in and out, the same way for the core, the window's bridge and the CLI.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace voxtrel {

// Keys in field order, every key always present (the page relies on both).
using Json = nlohmann::ordered_json;

// JSON text of a value on one line (or indented by `indent`). Texts from phones may carry invalid
// UTF-8: such bytes become U+FFFD instead of failing the whole answer.
std::string dump(const Json& j, int indent = -1);
std::string dump(const nlohmann::json& j, int indent = -1);

// Copying, comparing or writing out a JSON value recurses once per level of nesting: JSON from
// the page nests a few levels, and deeper text is refused before it can overflow the stack.
inline constexpr int MAX_JSON_DEPTH = 64;

// The value of JSON text, or a discarded value when the text is not JSON or nests deeper than
// MAX_JSON_DEPTH.
nlohmann::json parse_json(std::string_view text);

}  // namespace voxtrel
