/*
 * Decides whether text, cut at its first NUL, is a non-empty run of decimal digits.
 */
#include "busproto/DigitsOnly.h"

#include <algorithm>

namespace busproto {

bool IsDigitsOnly(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace busproto
