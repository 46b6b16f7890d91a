// "Запись": the request to register 13, the answer it accepts, the entries it
// refuses, and the port it never leaves keyed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <random>

#include "BusHelpers.h"
#include "testing/RecordingSleeper.h"
#include "doravel/Form1.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Convert.h"

namespace doravel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using std::chrono::milliseconds;

bool IsRed(const QLineEdit& edit) { return edit.palette().color(QPalette::Base) == QColor(Qt::red); }

class DoravelAddressChange : public ::testing::Test {
 protected:
  void Type(const QString& current, const QString& next) {
    form.Edit1->setText(current);
    form.Edit2->setText(next);
  }
  void Clear() {
    bus.ClearCalls();
    sleeper.ClearSleeps();
    sentBefore = bus.SentToBus().size();
  }
  std::vector<std::uint8_t> SentSinceClear() {
    const std::vector<std::uint8_t> all = bus.SentToBus();
    return {all.begin() + static_cast<std::ptrdiff_t>(sentBefore), all.end()};
  }
  void RunExpectingConversionError(const std::string& message);
  void ExpectPortReleased() {
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
    EXPECT_EQ(CallsOf(bus).back(), "close");
  }

  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  TForm1 form{bus, sleeper};
  std::size_t sentBefore = 0;
};

TEST_F(DoravelAddressChange, DeviceOneTakesAddressFive) {
  meter::Meter& device = bus.AddMeter(MeterAt(1));
  Type("1", "5");
  form.Button2->click();
  EXPECT_THAT(bus.SentToBus(), ElementsAre(0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
  EXPECT_THAT(sleeper.Sleeps(), ElementsAre(500, 10, 10, 10, 10, 10, 10, 10, 10, 2000));
  EXPECT_EQ(device.Address(), 5);
  EXPECT_EQ(form.Edit1->text(), "5");
  EXPECT_EQ(form.Edit2->text(), "5");
  EXPECT_FALSE(IsRed(*form.Edit1));
  EXPECT_FALSE(IsRed(*form.Edit2));
  EXPECT_EQ(CallsOf(bus).front(), "com 1");
  ExpectPortReleased();
}

TEST_F(DoravelAddressChange, OpensThePortChosenInTheMenu) {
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
  EXPECT_EQ(form.Edit1->text(), "6");

  // Shown as the unsigned byte it is.
  bus.ClearMeters();
  bus.AddMeter(MeterAt(200, answersFromNextAddress));
  Type("200", "250");
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "251");
}

TEST_F(DoravelAddressChange, RejectedAnswerLeavesTheEntriesAsTyped) {
  const auto faulty = [](auto spoil) {
    meter::Faults faults;
    spoil(faults);
    return faults;
  };
  const meter::Faults faults[] = {
      faulty([](meter::Faults& f) { f.silent = true; }),
      faulty([](meter::Faults& f) { f.echo = true; }),
      faulty([](meter::Faults& f) { f.garbledChecksum = true; }),
      faulty([](meter::Faults& f) { f.lateBy = meter::kLateDefault; }),
  };
  const auto check = [this](const char* what) {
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
  bus.InjectFromDevice(Bytes(WithByte(busproto::BuildResponse(5, 0, 5), 5, 0x01)),
                       sleeper.Clock().Now() + milliseconds(700));
  form.Button2Click(form.Button2);
  check("byte 5");
}

TEST_F(DoravelAddressChange, OnlyTheLowByteOfEachEntryGoesOnTheWire) {
  const struct {
    const char* current;
    const char* next;
    std::uint8_t address, newAddress;
  } cases[] = {
      {"007", "5", 7, 5},
      {"256", "300", 0x00, 0x2C},
      {"300", "256", 0x2C, 0x00},
      {"2147483647", "0", 0xFF, 0x00},
      {"0000000000000000000001", "255", 0x01, 0xFF},
  };
  for (const auto& c : cases) {
    Clear();
    Type(c.current, c.next);
    form.Button2Click(form.Button2);
    EXPECT_THAT(SentSinceClear(), ElementsAreArray(busproto::BuildRequest(c.address, 13, c.newAddress)))
        << c.current << " -> " << c.next;
  }
}

TEST_F(DoravelAddressChange, BadEntryTurnsRedAndNothingIsSent) {
  const struct {
    const char* current;
    const char* next;
    bool currentRed, nextRed;
  } cases[] = {
      {"", "5", true, false},   {"1", "", false, true},   {"", "", true, true},
      {" 7", "5", true, false}, {"+7", "5", true, false}, {"7", "5 ", false, true},
      {"-1", "x", true, true},  {"1,5", "5", true, false},
  };
  for (const auto& c : cases) {
    Clear();
    form.Edit1->setPalette(QPalette());
    Type(c.current, c.next);
    form.Button2Click(form.Button2);
    const std::string which = std::string("\"") + c.current + "\", \"" + c.next + '"';
    EXPECT_EQ(IsRed(*form.Edit1), c.currentRed) << which;
    EXPECT_EQ(IsRed(*form.Edit2), c.nextRed) << which;
    EXPECT_THAT(SentSinceClear(), IsEmpty()) << which;
    EXPECT_THAT(sleeper.Sleeps(), IsEmpty()) << which;
    EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open", "close")) << which;
    EXPECT_EQ(form.Edit1->text(), c.current) << which;
  }
}

TEST_F(DoravelAddressChange, PortThatDoesNotOpenLeavesTheEntriesUnjudged) {
  bus.SetOpenRefused(true);
  Type("", "x");
  form.Button2Click(form.Button2);
  EXPECT_FALSE(IsRed(*form.Edit1));
  EXPECT_FALSE(IsRed(*form.Edit2));
  EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open refused"));
}

// Runs the change with an entry that does not fit an int.
void DoravelAddressChange::RunExpectingConversionError(const std::string& message) {
  try {
    form.Button2Click(form.Button2);
    ADD_FAILURE() << "no conversion error for " << form.Edit1->text().toStdString() << ", "
                  << form.Edit2->text().toStdString();
  } catch (const fw::EConvertError& error) {
    EXPECT_EQ(error.what(), message);
    // Already so when the error reaches the display.
    EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open", "flush", "rts on", "rts off", "close"));
    ExpectPortReleased();
  }
  EXPECT_THAT(SentSinceClear(), IsEmpty());
  EXPECT_THAT(sleeper.Sleeps(), ElementsAre(500));
  EXPECT_FALSE(IsRed(*form.Edit1));
  EXPECT_FALSE(IsRed(*form.Edit2));
  EXPECT_FALSE(form.Busy());
}

// A number too big for an int fails in the conversion, once RTS is on. The
// error must not leave the transmitter keyed and the port held.
TEST_F(DoravelAddressChange, OverflowingEntryReleasesThePortBeforeTheError) {
  bus.AddMeter(MeterAt(1));
  const struct {
    const char* current;
    const char* next;
    const char* message;
  } cases[] = {
      {"2147483648", "5", "'2147483648' is not a valid integer value"},
      {"1", "99999999999999999999", "'99999999999999999999' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    Clear();
    Type(c.current, c.next);
    RunExpectingConversionError(c.message);
  }
  // As long as the entry takes.
  const QString longest(form.Edit2->maxLength(), QChar('9'));
  Clear();
  Type("1", longest);
  RunExpectingConversionError("'" + longest.toStdString() + "' is not a valid integer value");

  // The next change runs as usual.
  Type("1", "5");
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "5");
}


// From the button, the error goes to the application object's display, and
// the window carries on.
TEST_F(DoravelAddressChange, ConversionErrorFromTheButtonIsShown) {
  std::vector<std::string> shown;
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      {nullptr, [&](const std::string& message) {
         shown.push_back(message);
         EXPECT_FALSE(bus.Open()) << "released before the error shows";
         EXPECT_FALSE(bus.RtsOnLine());
       }});
  Type("1", "4294967301");
  form.Button2->click();
  fw::Application().SetHandler(previous);
  EXPECT_THAT(shown, ElementsAre("'4294967301' is not a valid integer value"));
  EXPECT_THAT(SentSinceClear(), IsEmpty());
  EXPECT_FALSE(form.Busy());
}

// Whatever is typed, either a field turns red, or the conversion error comes
// with the port released, or the exact request for the two numbers is sent.
TEST_F(DoravelAddressChange, AnyTypedTextIsRefusedOrSentExactly) {
  const QString pool[] = {"0", "1", "5", "9", "00", "255", "256", "2147483647", "2147483648",
                          "99999999999", " ", "+", "-", ".", "x", QStringLiteral("Я"),
                          QStringLiteral("٣"), QString(QChar(0)), QStringLiteral("\t"), ""};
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
    const std::string which = '"' + current + "\" / \"" + next + '"';
    try {
      form.Button2Click(form.Button2);
    } catch (const fw::EConvertError&) {
      EXPECT_THAT(SentSinceClear(), IsEmpty()) << which;
      ExpectPortReleased();
      continue;
    }
    ExpectPortReleased();
    if (IsRed(*form.Edit1) || IsRed(*form.Edit2)) {
      EXPECT_THAT(SentSinceClear(), IsEmpty()) << which;
    } else {
      EXPECT_THAT(SentSinceClear(),
                  ElementsAreArray(busproto::BuildRequest(fw::StrToInt(current), 13, fw::StrToInt(next))))
          << which;
    }
  }
}

}  // namespace
}  // namespace doravel::testing
