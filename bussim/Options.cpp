/*
 * Parses bussim's arguments left to right into Options: switches set fields, and options that take
 * a value consume the next argument. Any problem returns no options, a message made of 'bussim: ',
 * the reason and the usage, and exit code 2; --help returns the usage with exit code 0.
 */
#include "bussim/Options.h"

#include <charconv>

namespace bussim {
namespace {

ParsedOptions Fail(const std::string& why) { return {std::nullopt, "bussim: " + why + "\n" + kUsage, 2}; }

// A decimal number in [low, high], or nothing.
std::optional<double> Number(const std::string& text, double low, double high) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The negated range test also refuses NaN, which from_chars parses from 'nan'.
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high))
    return std::nullopt;
  return value;
}

// A switch of the line's faults, or null.
bool* LineFlag(const std::string& arg, LineFaults& line) {
  return arg == "--echo"        ? &line.echo
         : arg == "--swapped"   ? &line.swapped
         : arg == "--dead-line" ? &line.dead
                                : nullptr;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Arguments are taken in order, so an error earlier on the line is reported instead of the
    // help.
    if (arg == "--help" || arg == "-h") return {std::nullopt, kUsage, 0};
    if (arg == "--fast") {
      options.fast = true;
      continue;
    }
    if (bool* flag = LineFlag(arg, options.line)) {
      *flag = true;
      continue;
    }
    if (arg == "--noise" || arg == "--second-master") {
      const bool noise = arg == "--noise";
      const auto value =
          i + 1 < args.size() ? Number(args[i + 1], noise ? 0.1 : 50, noise ? 1000 : 60000) : std::nullopt;
      if (!value)
        return Fail(arg + (noise ? " needs a rate from 0.1 to 1000 bytes a second"
                                 : " needs an interval from 50 to 60000 ms"));
      ++i;
      if (noise)
        options.line.noisePerSecond = *value;
      else
        options.line.secondMaster = std::chrono::milliseconds(static_cast<long long>(*value));
      continue;
    }
    std::string* value = arg == "--link"      ? &options.link
                         : arg == "--devices" ? &options.devices
                         : arg == "--log"     ? &options.log
                                              : nullptr;
    if (!value) return Fail("unknown option '" + arg + "'");
    // An empty value is refused; a later repeat of the same option replaces the earlier value.
    if (i + 1 >= args.size() || args[i + 1].empty()) return Fail(arg + " needs a value");
    *value = args[++i];
  }
  if (options.link.empty()) return Fail("--link PATH is required");
  return {options, "", 0};
}

}  // namespace bussim
