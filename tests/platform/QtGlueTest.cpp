// The programs' Qt glue: Synchronize served by the event loop, exceptions of
// handlers shown instead of ending the program, message boxes as Qt dialogs.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

#include "platform/runtime/GuiApplication.h"
#include "platform/runtime/Thread.h"
#include "testing/ApplicationRecorder.h"

namespace {

class SyncThread : public TThread {
 public:
  explicit SyncThread(int* counter) : counter_(counter) { Start(); }
  ~SyncThread() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    for (int i = 0; i < 3; ++i) Synchronize([this] { ++*counter_; });
    Synchronize([] { QApplication::quit(); });
  }

 private:
  int* counter_;
};

class QtGlueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
};

}  // namespace

TEST_F(QtGlueTest, EventLoopRunsSynchronizeRequestsOfOtherThreads) {
  fw::GuiApplication application(argc, argv);
  int counter = 0;  // touched only in the main thread
  SyncThread thread(&counter);
  EXPECT_EQ(application.exec(), 0);
  thread.WaitFor();
  EXPECT_EQ(counter, 3);
}

// The last resort for a handler that was not guarded.
TEST_F(QtGlueTest, ExceptionOfAHandlerIsShownAndTheLoopGoesOn) {
  fw::GuiApplication application(argc, argv);
  fw::fake::ApplicationRecorder recorder;
  QTimer::singleShot(0, &application, [] { throw std::runtime_error("'abc' is not a valid integer value"); });
  bool ranAfter = false;
  QTimer::singleShot(0, &application, [&] {
    ranAfter = true;
    QApplication::quit();
  });
  application.exec();
  EXPECT_TRUE(ranAfter);
  EXPECT_EQ(recorder.Exceptions(), (std::vector<std::string>{"'abc' is not a valid integer value"}));
}

TEST_F(QtGlueTest, MessageBoxIsAModalQtDialogAnsweredWithOk) {
  fw::GuiApplication application(argc, argv);
  QString seenTitle, seenText;
  QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
  QTimer answer;  // plays the user: presses OK once the box is up
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seenTitle = box->windowTitle();
      seenText = box->text();
      seenIcon = box->icon();
      box->accept();
    }
  });
  answer.start(10);
  EXPECT_EQ(fw::Application().MessageBox("Invalid combination (5 data bits with 2 stop bits)",
                                         "COM port warning", fw::MB_OK | fw::MB_ICONEXCLAMATION),
            1);
  EXPECT_EQ(seenTitle, "COM port warning");
  EXPECT_EQ(seenText, "Invalid combination (5 data bits with 2 stop bits)");
  EXPECT_EQ(seenIcon, QMessageBox::Warning);
}
