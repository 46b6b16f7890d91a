#pragma once
// Stand-ins for the run-time library's text conversions used by the programs.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fw {

// The conversion error; its message is what the application object shows.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal text (optional sign, leading zeros allowed) to a 32-bit signed
// integer; throws EConvertError "'<text>' is not a valid integer value" when
// the text is not a number or does not fit.
std::int32_t StrToInt(const std::string& text);

}  // namespace fw
