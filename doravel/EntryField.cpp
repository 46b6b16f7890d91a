#include "doravel/EntryField.h"

#include <QLineEdit>
#include <QPalette>

#include "busproto/DigitsOnly.h"

namespace doravel {

std::string EntryText(const QLineEdit& edit) { return edit.text().toStdString(); }

bool JudgeEntry(QLineEdit& edit) {
  const bool passed = busproto::IsDigitsOnly(EntryText(edit));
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
