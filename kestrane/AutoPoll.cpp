// CheckBox1Click: switches automatic polling on and off and validates the
// minutes between polls.

#include <algorithm>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QLineEdit>

#include "busproto/DigitsOnly.h"
#include "kestrane/Form1.h"
#include "platform/runtime/Convert.h"

namespace kestrane {
namespace {

constexpr unsigned kMsPerMinute = 60000;

// The number of a digits-only entry (leading zeros allowed) with no more
// significant digits than kMaxMinutes, so that it converts; nothing otherwise.
std::optional<std::int32_t> MinutesOf(const std::string& text) {
  if (!busproto::IsDigitsOnly(text)) return std::nullopt;
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  if (text.size() - first > std::to_string(TForm1::kMaxMinutes).size()) return std::nullopt;
  return fw::StrToInt(text);
}

}  // namespace

void TForm1::CheckBox1Click(QObject*) {
  if (!CheckBox1->isChecked()) {
    Timer1->SetInterval(0);
    return;
  }
  const std::string text = Edit1->text().toStdString();
  const std::string minutes = text.substr(0, text.find('\0'));  // the text ends at a NUL
  // No minutes would never poll, a longer interval does not fit the timer:
  // invalid entries like any other, however many digits they have.
  const std::optional<std::int32_t> n = MinutesOf(minutes);
  const bool fits = n && *n >= 1 && *n <= kMaxMinutes;
  SetEdit1Red(!fits);
  Timer1->SetInterval(fits ? static_cast<unsigned>(*n) * kMsPerMinute : 0);
  Edit1->repaint();
}

void TForm1::SetEdit1Red(bool red) {
  QPalette palette = Edit1->palette();
  palette.setColor(QPalette::Base, red ? QColor(255, 0, 0) : edit1Background_);
  Edit1->setPalette(palette);
}

}  // namespace kestrane
