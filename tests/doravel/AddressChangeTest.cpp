// "Запись": the request to register 13, the answer it accepts, the entries it
// refuses, and the port it never leaves keyed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <random>
#include <utility>

#include "doravel/Form1.h"
#include "platform/oscalls/Types.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Convert.h"
#include "testing/ApplicationRecorder.h"
#include "testing/RecordingSleeper.h"
#include "tests/doravel/FormFixture.h"

namespace doravel::testing {
namespace {

// A field counts as marked bad when its palette's base colour is red.
bool IsRed(const QLineEdit& edit) { return edit.palette().color(QPalette::Base) == QColor(Qt::red); }

class DoravelAddressChange : public FormTest {
 protected:
  void Type(const QString& current, const QString& next) {
    form.Edit1->setText(current);
    form.Edit2->setText(next);
  }
  void Clear() {
    // SentToBus keeps growing across the rows of one test. Clear records its length here so
    // SentSinceClear returns only the bytes sent by the current row.
    bus.ClearCalls();
    sleeper.ClearSleeps();
    sentBefore = bus.SentToBus().size();
  }
  std::vector<std::uint8_t> SentSinceClear() {
    const std::vector<std::uint8_t> all = bus.SentToBus();
    return {all.begin() + static_cast<std::ptrdiff_t>(sentBefore), all.end()};
  }
  // Released means closed, with RTS low, and with close as the last recorded call.
  void ExpectPortReleased() {
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
    EXPECT_EQ(CallsOf(bus).back(), "close");
  }

  std::size_t sentBefore = 0;
};

TEST_F(DoravelAddressChange, DeviceOneTakesAddressFive) {
  meter::Meter& device = bus.AddMeter(MeterAt(1));
  Type("1", "5");
  form.Button2->click();
  // The frame starts with the current address 1 and carries register 13 (0x0D) and the new address
  // 5.
  EXPECT_THAT(bus.SentToBus(), ElementsAre(0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
  // The exact sequence of pauses the change makes, from the request to the end of the answer wait.
  EXPECT_THAT(sleeper.Sleeps(), ElementsAre(500, 10, 10, 10, 10, 10, 10, 10, 10, 2000));
  EXPECT_EQ(device.Address(), 5);
  // After an accepted answer both fields show the address the answer came from.
  EXPECT_EQ(form.Edit1->text(), "5");
  EXPECT_EQ(form.Edit2->text(), "5");
  EXPECT_FALSE(IsRed(*form.Edit1));
  EXPECT_FALSE(IsRed(*form.Edit2));
  EXPECT_EQ(CallsOf(bus).front(), "com 1");
  ExpectPortReleased();
}

TEST_F(DoravelAddressChange, OpensThePortChosenInTheMenu) {
  // Choosing the menu item before pressing makes the port number 2 the first call, ahead of the
  // open.
  form.COM21->trigger();
  Type("1", "5");
  form.Button2Click(form.Button2);
  const std::vector<std::string> calls = CallsOf(bus);
  EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 2), ElementsAre("com 2", "open"));
  EXPECT_EQ(bus.ComNumber(), 2);
}

TEST_F(DoravelAddressChange, ShowsTheAddressTheAnswerCameFrom) {
  meter::Faults answersFromNextAddress;
  answersFromNextAddress.wrongAddress = true;
  bus.AddMeter(MeterAt(1, answersFromNextAddress));
  Type("1", "5");
  form.Button2Click(form.Button2);
  // The meter answers from the address after the new one, 6, and the field shows that address, not
  // the 5 that was typed.
  EXPECT_EQ(form.Edit1->text(), "6");

  // Shown as the unsigned byte it is.
  bus.ClearMeters();
  // At 200 the answer comes from 251. Read as a signed byte it would be negative, so this checks
  // the unsigned reading.
  bus.AddMeter(MeterAt(200, answersFromNextAddress));
  Type("200", "250");
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "251");
}

TEST_F(DoravelAddressChange, RejectedAnswerLeavesTheEntriesAsTyped) {
  // A silent meter, an echo, a bad checksum and a late answer must each be refused.
  const meter::Faults faults[] = {
      meter::Faults{.silent = true},
      meter::Faults{.echo = true},
      meter::Faults{.garbledChecksum = true},
      meter::Faults{.lateBy = meter::kLateDefault},
  };
  const auto check = [this](const char* what) {
    // The text stays "007" with its leading zeros: a refused answer rewrites nothing.
    EXPECT_EQ(form.Edit1->text(), "007") << what;
    EXPECT_EQ(form.Edit2->text(), "5") << what;
    EXPECT_FALSE(IsRed(*form.Edit1)) << what;
    EXPECT_FALSE(IsRed(*form.Edit2)) << what;
    ExpectPortReleased();
  };
  for (const meter::Faults& f : faults) {
    bus.ClearMeters();
    bus.AddMeter(MeterAt(7, f));
    Type("007", "5");
    form.Button2Click(form.Button2);
    check("faulty meter");
  }

  // A well-formed answer but for byte 5, in the middle of the answer wait.
  bus.ClearMeters();
  // The fields still hold "007" and "5" from the loop. The injected answer arrives 700 after now,
  // while the form waits for an answer, and must still be refused.
  bus.InjectFromDevice(Bytes(WithByte(busproto::BuildResponse(5, 0, 5), 5, 0x01)),
                       sleeper.Clock().Now() + milliseconds(700));
  form.Button2Click(form.Button2);
  check("byte 5");
}

TEST_F(DoravelAddressChange, EachEntryGoesOnTheWireAsTheAddressTyped) {
  const struct {
    QString current;
    QString next;
    std::uint8_t address, newAddress;
  } cases[] = {
      {"007", "5", 7, 5},
      {"0", "255", 0x00, 0xFF},
      {"0000000000000000000001", "00255", 0x01, 0xFF},
      {QStringLiteral("7") + QChar(0) + "x", "5", 7,
       5},  // the text ends at its NUL, for the check and the number
      {"7", QStringLiteral("25") + QChar(0) + "6", 7, 25},
  };
  for (const auto& c : cases) {
    Clear();
    Type(c.current, c.next);
    form.Button2Click(form.Button2);
    EXPECT_FALSE(IsRed(*form.Edit1));
    EXPECT_FALSE(IsRed(*form.Edit2));
    EXPECT_THAT(SentSinceClear(), ElementsAreArray(busproto::BuildRequest(c.address, 13, c.newAddress)))
        << c.current.toStdString() << " -> " << c.next.toStdString();
  }
}

// Text that reaches a field after it was judged (an input method commits
// without a key event) is not sent: the request carries the judged numbers.
TEST_F(DoravelAddressChange, TheJudgedNumbersAreSentWhateverTheFieldsHoldLater) {
  const meter::Meter& device = bus.AddMeter(MeterAt(1));
  Type("1", "5");
  // Before the first pause the entries are already judged. The hook then types "2" and "300", a
  // value that would be refused, and the request must still carry 1 and 5.
  watcher.beforeSleep = [&](long n) {
    if (n == 1) Type("2", "300");
  };
  form.Button2Click(form.Button2);
  watcher.beforeSleep = nullptr;
  EXPECT_THAT(bus.SentToBus(), ElementsAreArray(busproto::BuildRequest(1, 13, 5)));
  EXPECT_EQ(device.Address(), 5);
}

// During an address change, neither button nor handler starts another
// operation: one open, one request.
TEST_F(DoravelAddressChange, NothingStartsAnotherOperationDuringOne) {
  bus.AddMeter(MeterAt(1));
  const std::pair<const char*, std::function<void()>> presses[] = {
      {"Старт", [&] { form.Button1->click(); }},
      {"Запись", [&] { form.Button2->click(); }},
      {"Button1Click", [&] { form.Button1Click(form.Button1); }},
      {"Button2Click", [&] { form.Button2Click(form.Button2); }},
  };
  // The meter moves to the new address on each row, so the next row types the address it now has
  // and asks for the one after.
  int address = 1;
  for (const auto& row : presses) {
    const char* const what = row.first;
    const std::function<void()>& press = row.second;
    Clear();
    Type(QString::number(address), QString::number(address + 1));
    // The press happens in the middle of the change. A second operation would show as a second
    // open, extra bytes, or a line in the list box.
    watcher.beforeSleep = [&](long n) {
      if (n == 1) press();
    };
    form.Button2Click(form.Button2);
    watcher.beforeSleep = nullptr;
    const std::vector<std::string> calls = CallsOf(bus);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 1) << what;
    EXPECT_THAT(SentSinceClear(), ElementsAreArray(busproto::BuildRequest(address, 13, address + 1))) << what;
    EXPECT_EQ(form.ListBox1->count(), 0) << what;
    ++address;
  }
}

TEST_F(DoravelAddressChange, BadEntryTurnsRedAndNothingIsSent) {
  const struct {
    const char* current;
    const char* next;
    bool currentRed, nextRed;
  } cases[] = {
      {"", "5", true, false},
      {"1", "", false, true},
      {"", "", true, true},
      {" 7", "5", true, false},
      {"+7", "5", true, false},
      {"7", "5 ", false, true},
      {"-1", "x", true, true},
      {"1,5", "5", true, false},
      // Above 255 an entry would go out as its low byte: "300" would move the
      // meter to 44, "257" would address meter 1.
      {"256", "5", true, false},
      {"300", "5", true, false},
      {"1", "257", false, true},
      {"300", "256", true, true},
      {"2147483648", "5", true, false},
      {"1", "99999999999999999999", false, true},
  };
  for (const auto& c : cases) {
    Clear();
    // Only Edit1's palette is reset here. Edit2 going from red in one row to not red in the next
    // is left to the form.
    form.Edit1->setPalette(QPalette());
    Type(c.current, c.next);
    form.Button2Click(form.Button2);
    const std::string which = std::string("\"") + c.current + "\", \"" + c.next + '"';
    EXPECT_EQ(IsRed(*form.Edit1), c.currentRed) << which;
    EXPECT_EQ(IsRed(*form.Edit2), c.nextRed) << which;
    EXPECT_THAT(SentSinceClear(), IsEmpty()) << which;
    EXPECT_THAT(sleeper.Sleeps(), IsEmpty()) << which;
    // The port is opened and closed even for a refused entry, with no bytes and no pauses in
    // between.
    EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open", "close")) << which;
    EXPECT_EQ(form.Edit1->text(), c.current) << which;
  }
}

TEST_F(DoravelAddressChange, PortThatDoesNotOpenLeavesTheEntriesUnjudged) {
  // With the open refused, the entries "" and "x" are never judged. One message mentioning dialout
  // is shown, and no close follows.
  bus.SetOpenRefused(true);
  Type("", "x");
  fw::fake::ApplicationRecorder shown;
  form.Button2Click(form.Button2);
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_NE(shown.Messages()[0].text.find("dialout"), std::string::npos) << shown.Messages()[0].text;
  EXPECT_FALSE(IsRed(*form.Edit1));
  EXPECT_FALSE(IsRed(*form.Edit2));
  EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open refused"));
}

// Numbers too big for an int are refused like any other entry above 255:
// red, nothing sent, nothing raised, the port released.
TEST_F(DoravelAddressChange, AnEntryOfAnyLengthIsJudgedNotConverted) {
  bus.AddMeter(MeterAt(1));
  // The longest text the field accepts, all nines, is far above any int.
  const QString longest(form.Edit2->maxLength(), QChar('9'));
  Clear();
  Type("1", longest);
  form.Button2->click();
  EXPECT_TRUE(IsRed(*form.Edit2));
  EXPECT_THAT(SentSinceClear(), IsEmpty());
  ExpectPortReleased();
  // After the refusal the form is no longer busy, so the next change below can run.
  EXPECT_FALSE(form.Busy());

  Type("1", "5");  // the next change runs as usual
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "5");
}

// Whatever is typed, either a field turns red or the exact request for the
// two addresses is sent, and the port is released.
TEST_F(DoravelAddressChange, AnyTypedTextIsRefusedOrSentExactly) {
  // The pool mixes digits, signs, spaces, a tab, a Cyrillic letter, an Arabic-Indic digit and NUL,
  // and is joined into texts of zero to four pieces.
  const QString pool[] = {"0",
                          "1",
                          "5",
                          "9",
                          "00",
                          "255",
                          "256",
                          "2147483647",
                          "2147483648",
                          "99999999999",
                          " ",
                          "+",
                          "-",
                          ".",
                          "x",
                          QStringLiteral("Я"),
                          QStringLiteral("٣"),
                          QString(QChar(0)),
                          QStringLiteral("\t"),
                          ""};
  // The fixed seed makes the 400 pairs the same on every run.
  std::mt19937 random(7);
  const auto text = [&] {
    QString t;
    for (int n = std::uniform_int_distribution(0, 4)(random); n > 0; --n)
      t += pool[std::uniform_int_distribution<std::size_t>(0, std::size(pool) - 1)(random)];
    return t;
  };
  for (int i = 0; i < 400; ++i) {
    Clear();
    Type(text(), text());
    const std::string current = form.Edit1->text().toStdString(), next = form.Edit2->text().toStdString();
    std::string which = "\"";
    which.append(current).append("\" / \"").append(next).append("\"");
    form.Button2Click(form.Button2);
    ExpectPortReleased();
    // The number is read only up to the first NUL, as the form reads it.
    const auto number = [](const std::string& t) { return fw::StrToInt(t.substr(0, t.find('\0'))); };
    if (IsRed(*form.Edit1) || IsRed(*form.Edit2)) {
      EXPECT_THAT(SentSinceClear(), IsEmpty()) << which;
    } else {
      // An entry that is not marked red must be 255 or less, and the request must carry exactly
      // the two numbers.
      EXPECT_LE(number(current), 255) << which;
      EXPECT_LE(number(next), 255) << which;
      EXPECT_THAT(SentSinceClear(),
                  ElementsAreArray(busproto::BuildRequest(number(current), 13, number(next))))
          << which;
    }
  }
}

}  // namespace
}  // namespace doravel::testing
