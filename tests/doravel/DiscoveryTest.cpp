// "Старт": the probe of every address 0..255, the list of those that answer,
// the verdict label and the current address it leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <set>

#include "doravel/Form1.h"
#include "platform/oscalls/Types.h"
#include "testing/ApplicationRecorder.h"
#include "testing/RecordingSleeper.h"
#include "tests/doravel/FormFixture.h"

namespace doravel::testing {
namespace {

QStringList Items(const QListWidget& list) {
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
  return items;
}

class DoravelDiscovery : public FormTest {
 protected:
  // Notes each new text of the verdict label as the scan sleeps.
  DoravelDiscovery() {
    watcher.afterSleep = [this](long) {
      if (seen.empty() || seen.back() != form.Label3->text()) seen.push_back(form.Label3->text());
    };
  }

  void DevicesAt(const std::set<std::uint8_t>& addresses) {
    bus.ClearMeters();
    for (std::uint8_t address : addresses) bus.AddMeter(MeterAt(address));
  }

  std::vector<QString> seen;
};

TEST_F(DoravelDiscovery, NoDeviceLeavesTheListEmptyAndEdit1AsItWas) {
  form.Edit1->setText("42");
  form.Button1->click();
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");
  EXPECT_EQ(form.Edit1->text(), "42");
  EXPECT_EQ(sleeper.TotalMs(), 256u * 530u);
  const std::vector<std::uint8_t> sent = bus.SentToBus();
  ASSERT_EQ(sent.size(), 256u * 8u);
  EXPECT_THAT(std::vector(sent.begin(), sent.begin() + 16),
              ElementsAre(0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A,    // address 0
                          0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99));  // address 1
  for (int address = 0; address < 256; ++address)
    EXPECT_THAT(std::vector(sent.begin() + address * 8, sent.begin() + address * 8 + 8),
                ElementsAreArray(busproto::BuildRequest(address, 1, 0)));
  const std::vector<std::string> calls = CallsOf(bus);
  EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 2), ElementsAre("com 1", "open"));
  EXPECT_EQ(calls.back(), "close");
  EXPECT_FALSE(bus.RtsOnLine());
}

TEST_F(DoravelDiscovery, DevicesAtFiveAndSeventeen) {
  DevicesAt({5, 17});
  form.Button1->click();
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"5", "17"}));
  EXPECT_EQ(form.Edit1->text(), "17");
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");

  // The label went through the verdict of every address in turn.
  ASSERT_EQ(seen.size(), 256u);  // empty, then addresses 0..254
  EXPECT_EQ(seen[0], "");
  for (int address = 0; address < 255; ++address) {
    const QString verdict = (address == 5 || address == 17) ? "ЕСТЬ " : "НЕТ ";
    EXPECT_EQ(seen[address + 1], verdict + QString::number(address) + "     ");
  }
}

TEST_F(DoravelDiscovery, AddressZeroIsFoundLikeAnyOther) {
  DevicesAt({0});
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"0"}));
  EXPECT_EQ(form.Edit1->text(), "0");
  EXPECT_EQ(seen[1], "ЕСТЬ 0     ");
}

TEST_F(DoravelDiscovery, SecondScanStartsFromAnEmptyList) {
  DevicesAt({5, 17});
  form.Button1Click(form.Button1);
  DevicesAt({17});
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"17"}));
}

TEST_F(DoravelDiscovery, SpoiltAnswersDoNotCount) {
  fw::fake::ApplicationRecorder shown;  // a bad checksum at 5 is told as a shared address
  const meter::Faults faults[] = {
      meter::Faults{.wrongAddress = true},  // the answer says address 6
      meter::Faults{.echo = true},
      meter::Faults{.garbledChecksum = true},
      meter::Faults{.lateBy = milliseconds(450)},
  };
  for (const meter::Faults& f : faults) {
    bus.ClearMeters();
    bus.AddMeter(MeterAt(5, f));
    form.Edit1->setText("3");
    form.Button1Click(form.Button1);
    EXPECT_EQ(form.ListBox1->count(), 0);
    EXPECT_EQ(form.Edit1->text(), "3");
  }

  // A well-formed answer from 5 but for byte 5, while address 5 is asked.
  bus.ClearMeters();
  const auto probeOf5 = sleeper.Clock().Now() + milliseconds(5 * 530);
  bus.InjectFromDevice(Bytes(WithByte(busproto::BuildResponse(5, 0, 0), 5, 0x01)),
                       probeOf5 + milliseconds(150));
  form.Button1Click(form.Button1);
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Edit1->text(), "3");
  EXPECT_EQ(seen.back(), "НЕТ 254     ");
}

// The same answer, correct in byte 5, is taken: the timing above is right.
TEST_F(DoravelDiscovery, InjectedAnswerInTheWaitIsTaken) {
  bus.InjectFromDevice(Bytes(busproto::BuildResponse(5, 0, 0)), milliseconds(5 * 530 + 150));
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"5"}));
}

// A device renumbered from 1 to 5 shows up at 5 in the next scan.
TEST_F(DoravelDiscovery, ScanAfterAnAddressChangeFindsTheNewAddress) {
  DevicesAt({1, 17});
  form.Edit1->setText("1");
  form.Edit2->setText("5");
  form.Button2Click(form.Button2);
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"5", "17"}));
}

TEST_F(DoravelDiscovery, PortThatDoesNotOpenSendsNothing) {
  DevicesAt({5});
  form.Button1Click(form.Button1);
  bus.ClearCalls();
  bus.SetOpenRefusal(win::ERROR_SHARING_VIOLATION);
  form.Edit1->setText("8");
  fw::fake::ApplicationRecorder shown;
  form.Button1Click(form.Button1);
  ASSERT_EQ(shown.Messages().size(), 1u);  // told at once
  EXPECT_EQ(shown.Messages()[0].caption, "Порт COM1");
  EXPECT_NE(shown.Messages()[0].text.find("занят"), std::string::npos) << shown.Messages()[0].text;
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");
  EXPECT_EQ(form.Edit1->text(), "8");
  EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open refused"));
}

// Two meters at one address answer at once: the head of their answers is
// equal, the rest collides. The list leaves the address out, as before, and
// the window says why once the discovery has ended.
TEST_F(DoravelDiscovery, TwoMetersAtOneAddressAreToldAfterTheDiscovery) {
  fw::fake::ApplicationRecorder shown;
  DevicesAt({3});
  bus.AddMeter(meter::Meter(9, meter::DataBytes{0x00, 0x12, 0x34}));
  bus.AddMeter(meter::Meter(9, meter::DataBytes{0x00, 0x21, 0x43}));
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"3"}));
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.Messages()[0].caption, "Поиск");
  EXPECT_NE(shown.Messages()[0].text.find("По адресу 9 ответы приходят искажёнными"), std::string::npos)
      << shown.Messages()[0].text;

  shown.Clear();
  DevicesAt({3, 9});  // one meter each: nothing to tell
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"3", "9"}));
  EXPECT_TRUE(shown.Messages().empty());
}

}  // namespace
}  // namespace doravel::testing
