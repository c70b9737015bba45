#include "sim/ios/options.hpp"

#include <string_view>

namespace voxtrel::sim::ios {

std::expected<Options, std::string> parse_options(std::span<char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name != "--socket" && name != "--scenario" && name != "--pair-dir" && name != "--log")
      return std::unexpected("unknown option " + std::string(name));
    if (i + 1 >= args.size() || std::string_view(args[i + 1]).empty()) return std::unexpected(std::string(name) + " needs a value");
    const std::filesystem::path value(args[++i]);
    if (name == "--socket") options.socket = value;
    else if (name == "--scenario") options.scenario = value;
    else if (name == "--pair-dir") options.pair_dir = value;
    else options.log = value;
  }
  return options;
}

}  // namespace voxtrel::sim::ios
