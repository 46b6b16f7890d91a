// Judging one address entry: red unless it is plain digits.

#include "doravel/EntryField.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace doravel {
namespace {

bool IsRed(const QLineEdit& edit) { return edit.palette().color(QPalette::Base) == QColor(Qt::red); }

TEST(JudgeEntry, MarksAnythingButDigitsRed) {
  const struct {
    QString text;
    bool passes;
  } cases[] = {
      {"", false},
      {"7", true},
      {"007", true},
      {"2147483648", true},  // digits: too big is the conversion's business
      {" 7", false},
      {"7 ", false},
      {"+7", false},
      {"-7", false},
      {"0x1F", false},
      {"1e3", false},
      {QStringLiteral("٣"), false},   // a digit of another script
      {QStringLiteral("７"), false},  // a full-width digit
      {QStringLiteral("Пять"), false},
      {QString(QChar(0)) + "7", false},  // nothing before the NUL
  };
  for (const auto& c : cases) {
    QLineEdit edit(c.text);
    EXPECT_EQ(JudgeEntry(edit), c.passes) << c.text.toStdString();
    EXPECT_EQ(IsRed(edit), !c.passes) << c.text.toStdString();
  }
}

TEST(JudgeEntry, PassingEntryLosesItsRed) {
  QLineEdit edit("x");
  const QColor ordinary = edit.palette().color(QPalette::Base);
  JudgeEntry(edit);
  ASSERT_TRUE(IsRed(edit));
  edit.setText("12");
  EXPECT_TRUE(JudgeEntry(edit));
  EXPECT_EQ(edit.palette().color(QPalette::Base), ordinary);
}

TEST(EntryText, KeepsEveryCharacter) {
  EXPECT_EQ(EntryText(QLineEdit(QStringLiteral("007"))), "007");
  EXPECT_EQ(EntryText(QLineEdit(QStringLiteral("№5"))), "\u21165");
}

}  // namespace
}  // namespace doravel
