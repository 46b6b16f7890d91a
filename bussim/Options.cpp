#include "bussim/Options.h"

namespace bussim {
namespace {

ParsedOptions Fail(const std::string& why) { return {std::nullopt, "bussim: " + why + "\n" + kUsage, 2}; }

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {std::nullopt, kUsage, 0};
    if (arg == "--fast") {
      options.fast = true;
      continue;
    }
    std::string* value = arg == "--link"      ? &options.link
                         : arg == "--devices" ? &options.devices
                         : arg == "--log"     ? &options.log
                                              : nullptr;
    if (!value) return Fail("unknown option '" + arg + "'");
    if (i + 1 >= args.size() || args[i + 1].empty()) return Fail(arg + " needs a value");
    *value = args[++i];
  }
  if (options.link.empty()) return Fail("--link PATH is required");
  return {options, "", 0};
}

}  // namespace bussim
