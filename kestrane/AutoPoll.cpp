// CheckBox1Click: switches automatic polling on and off and validates the
// minutes between polls.

#include <string>

#include <QCheckBox>
#include <QLineEdit>

#include "busproto/DigitsOnly.h"
#include "kestrane/Form1.h"
#include "platform/runtime/Convert.h"

namespace kestrane {
namespace {

constexpr unsigned kMsPerMinute = 60000;

}  // namespace

void TForm1::CheckBox1Click(QObject*) {
  if (!CheckBox1->isChecked()) {
    Timer1->SetInterval(0);
    return;
  }
  const std::string text = Edit1->text().toStdString();
  const std::string minutes = text.substr(0, text.find('\0'));  // the text ends at a NUL
  if (busproto::IsDigitsOnly(minutes)) {
    SetEdit1Red(false);
    const std::int32_t n = fw::StrToInt(minutes);  // throws above 2147483647
    // No minutes would never poll, a longer interval does not fit the timer:
    // invalid entries like any other.
    const bool fits = n >= 1 && n <= kMaxMinutes;
    if (!fits) SetEdit1Red(true);
    Timer1->SetInterval(fits ? static_cast<unsigned>(n) * kMsPerMinute : 0);
  } else {
    SetEdit1Red(true);
    Timer1->SetInterval(0);
  }
  Edit1->repaint();
}

void TForm1::SetEdit1Red(bool red) {
  QPalette palette = Edit1->palette();
  palette.setColor(QPalette::Base, red ? QColor(255, 0, 0) : edit1Background_);
  Edit1->setPalette(palette);
}

}  // namespace kestrane
