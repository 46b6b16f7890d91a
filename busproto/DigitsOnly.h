#pragma once
#include <string_view>

namespace busproto {

// True when the text before its first NUL is non-empty and made of "0".."9" only.
bool IsDigitsOnly(std::string_view text);

}  // namespace busproto
