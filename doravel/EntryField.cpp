#include "doravel/EntryField.h"

#include <QLineEdit>
#include <QPalette>

#include "busproto/DigitsOnly.h"

namespace doravel {

std::string EntryText(const QLineEdit& edit) {
  const std::string text = edit.text().toStdString();
  return text.substr(0, text.find('\0'));
}

bool IsAddressText(std::string_view text) { return AddressIn(text).has_value(); }

std::optional<std::uint8_t> AddressIn(std::string_view text) {
  if (!busproto::IsDigitsOnly(text)) return std::nullopt;
  const std::string_view significant = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (significant.size() > 3) return std::nullopt;
  int value = 0;
  for (const char digit : significant) value = value * 10 + (digit - '0');
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool JudgeEntry(QLineEdit& edit) {
  const bool passed = IsAddressText(EntryText(edit));
  if (passed) {
    edit.setPalette(QPalette());  // back to the inherited, ordinary colours
  } else {
    QPalette red = edit.palette();
    red.setColor(QPalette::Base, Qt::red);
    edit.setPalette(red);
  }
  return passed;
}

}  // namespace doravel
