#pragma once
// The two address entries of the address change: their text as the number
// conversion sees it, and the red mark on one that is not an address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;

namespace doravel {

// The entry's text in UTF-8, up to its first NUL (where the text ends for
// the check as well): any character that is not "0".."9" stays one that is
// not a digit.
std::string EntryText(const QLineEdit& edit);

// A bus address: digits only (leading zeros allowed) with a value of 0..255.
bool IsAddressText(std::string_view text);
// The address such a text gives; nothing for any other text.
std::optional<std::uint8_t> AddressIn(std::string_view text);

// Paints the entry red unless its text is an address, and gives it its
// ordinary background otherwise; returns whether the text passed.
bool JudgeEntry(QLineEdit& edit);

}  // namespace doravel
