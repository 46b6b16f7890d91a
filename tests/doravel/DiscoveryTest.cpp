// "Старт": the probe of every address 0..255, the list of those that answer,
// the verdict label and the current address it leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <set>

#include "Answers.h"
#include "RecordingLink.h"
#include "busproto/RecordingSleeper.h"
#include "doravel/Form1.h"

namespace doravel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Notes each new text of the verdict label as the scan sleeps.
class LabelWatcher : public busproto::Sleeper {
 public:
  explicit LabelWatcher(busproto::Sleeper& inner) : inner_(inner) {}
  void Sleep(unsigned milliseconds) override {
    if (label && (seen.empty() || seen.back() != label->text())) seen.push_back(label->text());
    inner_.Sleep(milliseconds);
  }
  const QLabel* label = nullptr;
  std::vector<QString> seen;

 private:
  busproto::Sleeper& inner_;
};

QStringList Items(const QListWidget& list) {
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
  return items;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() { watcher.label = form.Label3; }

  void DevicesAt(std::set<int> addresses) {
    link.answer = [addresses](const busproto::Frame& request) {
      return addresses.count(request[0]) ? AnswerFrom(request[0]) : std::vector<std::uint8_t>{};
    };
  }

  RecordingLink link;
  busproto::RecordingSleeper sleeper;
  LabelWatcher watcher{sleeper};
  TForm1 form{link, watcher};
};

TEST_F(DiscoveryTest, NoDeviceLeavesTheListEmptyAndEdit1AsItWas) {
  form.Edit1->setText("42");
  form.Button1->click();
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");
  EXPECT_EQ(form.Edit1->text(), "42");
  EXPECT_EQ(sleeper.TotalMs(), 256u * 530u);
  ASSERT_EQ(link.Sent().size(), 256u * 8u);
  EXPECT_THAT(std::vector(link.Sent().begin(), link.Sent().begin() + 16),
              ElementsAre(0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A,    // address 0
                          0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99));  // address 1
  for (int address = 0; address < 256; ++address)
    EXPECT_THAT(std::vector(link.Sent().begin() + address * 8, link.Sent().begin() + address * 8 + 8),
                ElementsAreArray(busproto::BuildRequest(address, 1, 0)));
  EXPECT_THAT(std::vector(link.Trace().begin(), link.Trace().begin() + 2), ElementsAre("com 1", "open"));
  EXPECT_EQ(link.Trace().back(), "close");
  EXPECT_FALSE(link.Rts());
}

TEST_F(DiscoveryTest, DevicesAtFiveAndSeventeen) {
  DevicesAt({5, 17});
  form.Button1->click();
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"5", "17"}));
  EXPECT_EQ(form.Edit1->text(), "17");
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");

  // The label went through the verdict of every address in turn.
  ASSERT_EQ(watcher.seen.size(), 256u);  // empty, then addresses 0..254
  EXPECT_EQ(watcher.seen[0], "");
  for (int address = 0; address < 255; ++address) {
    const QString verdict = (address == 5 || address == 17) ? "ЕСТЬ " : "НЕТ ";
    EXPECT_EQ(watcher.seen[address + 1], verdict + QString::number(address) + "     ");
  }
}

TEST_F(DiscoveryTest, AddressZeroIsFoundLikeAnyOther) {
  DevicesAt({0});
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"0"}));
  EXPECT_EQ(form.Edit1->text(), "0");
  EXPECT_EQ(watcher.seen[1], "ЕСТЬ 0     ");
}

TEST_F(DiscoveryTest, SecondScanStartsFromAnEmptyList) {
  DevicesAt({5, 17});
  form.Button1Click(form.Button1);
  DevicesAt({17});
  form.Button1Click(form.Button1);
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"17"}));
}

TEST_F(DiscoveryTest, SpoiltAnswersDoNotCount) {
  using Spoil = std::vector<std::uint8_t> (*)(std::uint8_t address);
  const Spoil spoilers[] = {
      [](std::uint8_t a) { return AnswerFrom(static_cast<std::uint8_t>(a + 1)); },  // another device
      [](std::uint8_t a) { return Bytes(WithByte(busproto::BuildResponse(a, 0, 0), 5, 0x01)); },
      [](std::uint8_t a) { return Bytes(WithByte(busproto::BuildResponse(a, 0, 0), 1, 0x06)); },
      [](std::uint8_t a) { return Bytes(busproto::BuildRequest(a, 1, 0)); },  // the request's echo
  };
  for (Spoil spoil : spoilers) {
    form.Edit1->setText("3");
    link.answer = [spoil](const busproto::Frame& request) {
      return request[0] == 5 ? spoil(request[0]) : std::vector<std::uint8_t>{};
    };
    form.Button1Click(form.Button1);
    EXPECT_EQ(form.ListBox1->count(), 0);
    EXPECT_EQ(form.Edit1->text(), "3");
  }
}

TEST_F(DiscoveryTest, PortThatDoesNotOpenSendsNothing) {
  DevicesAt({5});
  form.Button1Click(form.Button1);
  link.Clear();
  link.openFails = true;
  form.Edit1->setText("8");
  form.Button1Click(form.Button1);
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Label3->text(), "НЕТ 255     ");
  EXPECT_EQ(form.Edit1->text(), "8");
  EXPECT_THAT(link.Sent(), IsEmpty());
  EXPECT_THAT(link.Trace(), ElementsAre("com 1", "open", "close"));
}

}  // namespace
}  // namespace doravel::testing
