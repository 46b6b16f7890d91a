// The port as the user meets it: the reason when it does not open, told at
// once; automatic polling that says so in the status bar instead of piling up
// dialogs; timer ticks during an operation; closing the window mid-operation.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <utility>

#include "meterdecode/GridTexts.h"
#include "platform/oscalls/Types.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"
#include "testing/ApplicationRecorder.h"
#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

using PortUseTest = FormTest;

std::vector<std::string> CallsOf(const meter::SimulatedBus& bus) {
  std::vector<std::string> calls;
  for (const meter::LinkCall& call : bus.Calls()) calls.push_back(call.what);
  return calls;
}

// Each kind of refusal is told in a message naming COM1, its device and the
// cause; the search probes nothing and sleeps not once.
TEST_F(PortUseTest, ASearchOnAPortThatDoesNotOpenSaysWhyAtOnce) {
  const struct {
    std::uint32_t refusal;
    const char* words;
  } cases[] = {
      {win::ERROR_ACCESS_DENIED, "dialout"},
      {win::ERROR_SHARING_VIOLATION, "занят"},
      {win::ERROR_FILE_NOT_FOUND, "не найдено"},
  };
  AddMeter(5);
  Search();
  const QString status = form.StatusBar1->currentMessage();
  for (const auto& c : cases) {
    fw::fake::ApplicationRecorder shown;
    bus.SetOpenRefusal(c.refusal);
    recorder.ClearSleeps();
    Search();
    ASSERT_EQ(shown.Messages().size(), 1u) << c.words;
    const fw::fake::ShownMessage message = shown.Messages().front();
    EXPECT_EQ(message.caption, "Порт COM1");
    EXPECT_EQ(message.text.rfind("Порт COM1 (/dev/ttyS0) не открылся: ", 0), 0u) << message.text;
    EXPECT_NE(message.text.find(c.words), std::string::npos) << message.text;
    EXPECT_TRUE(recorder.Sleeps().empty());
    EXPECT_EQ(form.FoundCount(), 0);  // the grid was cleared before the open, as ever
    EXPECT_EQ(form.StringGrid1->RowCount(), 2);
    EXPECT_EQ(form.StatusBar1->currentMessage(), status);
    EXPECT_TRUE(form.PortError->isHidden());
  }
}

// The poll used to sleep through every attempt (3 x 8.84 s a meter) and then
// show "Нет связи"; now it says why at once and leaves the rows as they were.
TEST_F(PortUseTest, APollOnAPortThatDoesNotOpenEndsAtOnce) {
  AddMeter(5);
  Search();
  Poll();
  const QString state = Cell(2, 1);
  fw::fake::ApplicationRecorder shown;
  bus.SetOpenRefusal(win::ERROR_FILE_NOT_FOUND);
  recorder.ClearSleeps();
  Poll();
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_TRUE(recorder.Sleeps().empty());
  EXPECT_EQ(Cell(2, 1), state);
}

TEST_F(PortUseTest, AutomaticPollingShowsTheReasonInTheStatusBarUntilAnOpenSucceeds) {
  AddMeter(5);
  Search();
  fw::fake::ApplicationRecorder shown;
  bus.SetOpenRefusal(win::ERROR_ACCESS_DENIED);
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  for (int tick = 0; tick < 3; ++tick)
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
  EXPECT_TRUE(shown.Messages().empty());  // no dialog piling up at every tick
  EXPECT_FALSE(form.PortError->isHidden());
  EXPECT_TRUE(form.PortError->text().contains("dialout")) << form.PortError->text().toStdString();
  EXPECT_TRUE(form.PortError->styleSheet().contains("#c00000"));
  EXPECT_TRUE(form.StatusBar1->currentMessage().startsWith("     Проверено: 255"));  // left alone

  bus.SetOpenRefusal(0);
  ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
  EXPECT_TRUE(form.PortError->isHidden());
  EXPECT_EQ(Cell(2, 1), meterdecode::kStateOk);
}

// The painting sleeper lets timer events through: a tick during a search must
// not start a poll inside it.
TEST_F(PortUseTest, ATickDuringAnOperationIsSkipped) {
  AddMeter(5);
  Search();
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  int ticks = 0;
  sleeper.afterSleep = [&](long) {
    if (ticks++ == 100) {
      EXPECT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    }
  };
  bus.ClearCalls();
  Search();
  const std::vector<std::string> calls = CallsOf(bus);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 1);
  EXPECT_EQ(form.FoundCount(), 1);
  EXPECT_EQ(Cell(2, 1).trimmed(), "");  // no poll ran
}

// Presses that are not mouse or keyboard input, and the handlers called
// straight, start nothing during a search: the grid, the port and the search
// stay as they are.
TEST_F(PortUseTest, NothingStartsAnotherOperationDuringOne) {
  AddMeter(5);
  Search();
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  const std::pair<const char*, std::function<void()>> presses[] = {
      {"Запрос", [&] { form.Button1->click(); }},
      {"Поиск", [&] { form.Button2->click(); }},
      {"Button1Click", [&] { form.Button1Click(form.Button1); }},
      {"Button2Click", [&] { form.Button2Click(form.Button2); }},
      {"COM2", [&] { form.COM21->trigger(); }},
      {"COM21Click", [&] { form.COM21Click(form.COM21); }},
      {"the timer", [&] { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }},
  };
  for (const auto& row : presses) {
    const char* const what = row.first;
    const std::function<void()>& press = row.second;
    int sleeps = 0;
    sleeper.afterSleep = [&](long) {
      if (++sleeps != 20 * 10 + 4) return;
      press();
      EXPECT_EQ(form.FoundCount(), 1) << what << ": the meter found at 5 is still listed";
    };
    bus.ClearCalls();
    Search();
    sleeper.afterSleep = nullptr;
    const std::vector<std::string> calls = CallsOf(bus);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 1) << what;
    EXPECT_EQ(form.FoundCount(), 1) << what;
    EXPECT_EQ(Cell(2, 1).trimmed(), "") << what << ": no poll ran";
    EXPECT_EQ(form.PortNumber(), 1) << what;
  }
}

// A tick while the port dialog is open is skipped: the dialog drops all
// input meanwhile, and the window could not be closed.
TEST_F(PortUseTest, ATickWhileThePortDialogIsOpenIsSkipped) {
  AddMeter(5);
  Search();
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  bus.ClearCalls();
  bool ticked = false;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    ticked = QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    dialog->close();
  });
  form.ChooseDevice->trigger();
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(bus.Calls().empty());
  EXPECT_EQ(Cell(2, 1).trimmed(), "");
}

// Closing the window during a search or a poll attempt stops it within the
// exchange under way: RTS off, port closed, then the window closes.
TEST_F(PortUseTest, ClosingDuringAnOperationStopsItAndThenCloses) {
  AddMeter(5);
  for (const bool poll : {false, true}) {
    TForm1 other{bus, sleeper};
    other.show();
    struct {
      TForm1& form;
    } window{other};
    if (poll) QTest::mouseClick(window.form.Button2, Qt::LeftButton);
    int sleeps = 0;
    const int closeAt = poll ? 12 : 20 * 10 + 4;  // in the second read of the poll; at address 20
    sleeper.afterSleep = [&](long) {
      if (++sleeps != closeAt) return;
      EXPECT_TRUE(bus.Open());
      EXPECT_FALSE(window.form.close());  // refused for now: the operation ends first
    };
    bus.ClearCalls();
    QTest::mouseClick(poll ? window.form.Button1 : window.form.Button2, Qt::LeftButton);
    sleeper.afterSleep = nullptr;
    EXPECT_EQ(sleeps, closeAt) << "no sleep after the close";
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
    const std::vector<std::string> calls = CallsOf(bus);
    EXPECT_EQ(calls.back(), "close");
    EXPECT_FALSE(window.form.isVisible()) << "closed once the operation ended";
    if (!poll) {
      EXPECT_EQ(window.form.ProgressBar1->value(), 0);
    }
  }
}

// A choice stored by the other program (the same settings file) is what COM2
// stands for here, from the start.
TEST_F(PortUseTest, AChoiceStoredByTheOtherProgramIsShownAndOpened) {
  serialports::PortChoices().Store(2, "/dev/serial/by-id/usb-chosen-elsewhere");
  TForm1 other{bus, sleeper};
  emit other.N1->aboutToShow();
  EXPECT_EQ(other.COM21->text(), "COM2 — /dev/serial/by-id/usb-chosen-elsewhere (нет устройства)");
  TCommPort& port = *other.CommPort1;
  port.SetComNumber(2);
  port.SetOpen(true);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.LastOpenError(), win::ERROR_FILE_NOT_FOUND);
  serialports::PortChoices().Store(2, QString());
  serialports::ApplyChoices(serialports::PortChoices());
}

}  // namespace
}  // namespace kestrane::testing
