// Judging one address entry: red unless it is an address, 0 to 255 in plain digits.

#include "doravel/EntryField.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace doravel {
namespace {

bool IsRed(const QLineEdit& edit) { return edit.palette().color(QPalette::Base) == QColor(Qt::red); }

TEST(JudgeEntry, MarksAnythingButAnAddressRed) {
  const struct {
    QString text;
    bool passes;
  } cases[] = {
      {"", false},
      {"7", true},
      {"007", true},
      {"255", true},
      {"000255", true},
      {"0", true},
      {"00", true},
      {"256", false},  // would reach the wire as its low byte, another meter's address
      {"300", false},
      {"1000", false},
      {"2147483648", false},
      {"99999999999999999999", false},
      {" 7", false},
      {"7 ", false},
      {"+7", false},
      {"-7", false},
      {"0x1F", false},
      {"1e3", false},
      {QStringLiteral("٣"), false},   // a digit of another script
      {QStringLiteral("７"), false},  // a full-width digit
      {QStringLiteral("Пять"), false},
      {QString(QChar(0)) + "7", false},              // nothing before the NUL
      {QStringLiteral("7") + QChar(0) + "x", true},  // the text ends at the NUL
      {QStringLiteral("25") + QChar(0) + "6", true},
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

TEST(EntryText, KeepsEveryCharacterUpToTheFirstNul) {
  EXPECT_EQ(EntryText(QLineEdit(QStringLiteral("007"))), "007");
  EXPECT_EQ(EntryText(QLineEdit(QStringLiteral("№5"))), "\u21165");
  EXPECT_EQ(EntryText(QLineEdit(QStringLiteral("7") + QChar(0) + "x")), "7");
}

}  // namespace
}  // namespace doravel
