// The windows' Russian: counts with the noun in its form and the digits
// grouped, and every kind of fault the records layer reports as data told
// in Russian.

#include "trend/RussianTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <QRegularExpression>

#include "tests/support/QStringPrinter.h"

namespace trend {
namespace {

// "1 010 880" as the windows write it: a no-break space between the groups.
QString WithGroups(const char* text) {
  // Matches a digit, then one space, then a digit. The second digit is only a lookahead, so it is
  // not consumed and both spaces in "1 010 880" are replaced in one pass. A space between a digit
  // and a word, as in "5 счётчиков", stays an ordinary space. With \1 the leading digit is kept,
  // so "-1 234" becomes "-1", a no-break space, then "234".
  static const QRegularExpression kBetweenDigits(QStringLiteral("(\\d) (?=\\d)"));
  return QString::fromUtf8(text).replace(kBetweenDigits, QStringLiteral("\\1") + QChar(0x00A0));
}

// The three noun forms go in the order one, few, many. The cases pin down which form each count
// takes. Numbers ending in 1, except those ending in 11, take the first form (1, 21, 101, 1 001).
// Numbers ending in 2 to 4, except those ending in 12 to 14, take the second (2, 22). All the
// others take the third (0, 5, 11, 12, 14, 20, 111, 112).
TEST(RussianTextsTest, CountsTakeTheNounsFormAndGroupTheirDigits) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  const std::vector<Case> meters = {
      {1, "1 счётчик"},       {2, "2 счётчика"},      {3, "3 счётчика"},       {4, "4 счётчика"},
      {5, "5 счётчиков"},     {11, "11 счётчиков"},   {12, "12 счётчиков"},    {14, "14 счётчиков"},
      {20, "20 счётчиков"},   {21, "21 счётчик"},     {22, "22 счётчика"},     {101, "101 счётчик"},
      {111, "111 счётчиков"}, {112, "112 счётчиков"}, {1001, "1 001 счётчик"},
  };
  // Streaming the number makes a failed case name its count.
  for (const Case& c : meters)
    EXPECT_EQ(Counted(c.n, "счётчик", "счётчика", "счётчиков"), WithGroups(c.text)) << c.n;
  const std::vector<Case> readings = {
      {0, "0 показаний"},
      {1, "1 показание"},
      {1234, "1 234 показания"},
      {1010880, "1 010 880 показаний"},
  };
  for (const Case& c : readings)
    EXPECT_EQ(Counted(c.n, "показание", "показания", "показаний"), WithGroups(c.text)) << c.n;
  // Numbers under a thousand come back unchanged. A negative number keeps its minus sign in front
  // of the first group.
  const std::vector<Case> grouped = {
      {0, "0"}, {999, "999"}, {1000, "1 000"}, {123456, "123 456"}, {1234567, "1 234 567"}, {-1234, "-1 234"},
  };
  // Grouped puts a no-break space between digit groups, the same as Counted, so both are checked
  // against the same WithGroups form.
  for (const Case& c : grouped) EXPECT_EQ(Grouped(c.n), WithGroups(c.text)) << c.n;
}

// Each case that has a file gives a full path, and the expected text starts with the base name
// only. A case with no file starts straight at "строка". The count of fields follows the same
// three noun forms, and the line number 1 042 is grouped as well.
TEST(RussianTextsTest, EachFaultOfALoadIsToldInRussianNamingTheFileWithoutItsFolder) {
  using records::Fault;
  using records::RecordFault;
  // Every case that names a file shares this one path, so each expected text has to drop the same
  // folder.
  const std::string file = "/var/lib/flowbus/damaged.csv";
  struct Case {
    RecordFault fault;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{.kind = Fault::kCannotOpen, .file = file, .error = ENOENT},
       "damaged.csv: не читается: нет такого файла или папки"},
      {{.kind = Fault::kReadFailed, .file = file, .error = EIO},
       "damaged.csv: ошибка чтения: ошибка ввода-вывода"},
      {{.kind = Fault::kNotAHeader, .file = file, .line = 1},
       "damaged.csv, строка 1: это не заголовок записи показаний, у файла другой формат"},
      {{.kind = Fault::kCancelled}, "загрузка отменена"},
      {{.kind = Fault::kOutOfMemory}, "не хватило памяти"},
      {{.kind = Fault::kUnexpected}, "непредвиденная ошибка программы"},
      {{.kind = Fault::kLongLine, .file = file, .line = 1},
       "damaged.csv, строка 1: строка длиннее любой строки записи"},
      {{.kind = Fault::kNulBytes, .line = 17}, "строка 17: нулевые байты"},
      {{.kind = Fault::kOpenQuote, .line = 3}, "строка 3: кавычка поля не закрыта"},
      {{.kind = Fault::kFieldCount, .file = file, .line = 42, .found = 3, .expected = 11},
       "damaged.csv, строка 42: 3 поля, а в заголовке 11"},
      {{.kind = Fault::kFieldCount, .line = 1042, .found = 1, .expected = 10},
       "строка 1 042: 1 поле, а в заголовке 10"},
      {{.kind = Fault::kFieldCount, .line = 2, .found = 5, .expected = 12},
       "строка 2: 5 полей, а в заголовке 12"},
      {{.kind = Fault::kTooManyFields, .line = 2}, "строка 2: полей больше, чем в заголовке"},
      {{.kind = Fault::kBadTime, .line = 2, .text = "12.12.2026"},
       "строка 2: время «12.12.2026» не вида 2026-12-12T20:30:00Z"},
      {{.kind = Fault::kBadAddress, .line = 2, .text = "300"},
       "строка 2: адрес «300» — не число от 0 до 255"},
      {{.kind = Fault::kNoState, .line = 2}, "строка 2: не указано состояние"},
      {{.kind = Fault::kNotANumber, .line = 2, .column = 6, .text = "5,6"},
       "строка 2: «5,6» в столбце 6 — не число"},
  };
  // WithGroups is applied here too, because the expected "1 042" is written with a plain space.
  // Describe's text is printed beside a failure so the case can be found.
  for (const Case& c : cases)
    EXPECT_EQ(RussianText(c.fault), WithGroups(c.text)) << records::Describe(c.fault);
}

// A system error with a path names the file and gives the cause after a colon. With no path, only
// the cause is given. An error number the texts do not know is shown as its raw code.
TEST(RussianTextsTest, EachProblemOfARecordFileIsToldInRussian) {
  using Kind = records::FileProblem::Kind;
  struct Case {
    records::FileProblem problem;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{.kind = Kind::kSystem, .error = ENOSPC}, "нет места на диске"},
      {{.kind = Kind::kSystem, .error = EACCES, .path = "/mnt/days.csv"},
       "файл «/mnt/days.csv» не открывается для записи: нет прав доступа"},
      {{.kind = Kind::kNotRegularFile, .path = "/mnt/days.csv"},
       "файл «/mnt/days.csv» не открывается для записи: это не обычный файл"},
      {{.kind = Kind::kNothingWritten}, "файл не принял ни байта"},
      {{.kind = Kind::kChangedByOther, .cutOwed = true},
       "строки, записанные до сбоя, не удаётся отрезать, чтобы записать их заново (файл изменила другая "
       "программа)"},
      {{.kind = Kind::kUnreadable, .path = "/mnt/days.csv"}, "файл «/mnt/days.csv» не читается"},
      {{.kind = Kind::kOtherColumns, .path = "/mnt/days.csv"},
       "в файле «/mnt/days.csv» другие столбцы, чем в записи показаний; выберите другой файл"},
      {{.kind = Kind::kUnexpected}, "непредвиденная ошибка программы"},
      {{.kind = Kind::kSystem, .error = 4000}, "ошибка системы, код 4000"},
  };
  // These texts are compared without WithGroups. So "код 4000" must come out with no separator at
  // all: the code is not grouped like a count.
  for (const Case& c : cases)
    EXPECT_EQ(RussianText(c.problem), QString::fromUtf8(c.text)) << records::Describe(c.problem);
}

}  // namespace
}  // namespace trend
