/*
 * Parses a whole decimal string into a 32-bit integer and rejects bad text with EConvertError.
 */
#include "platform/runtime/Convert.h"

#include <charconv>

namespace fw {

std::int32_t StrToInt(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;  // from_chars takes '-' but not '+'
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // This rejects "" and a lone "+", values out of range, and trailing text such as "12a".
  if (first == last || error != std::errc() || end != last)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace fw
