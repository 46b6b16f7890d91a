// The programs' Qt glue: Synchronize served by the event loop, exceptions of
// handlers shown instead of ending the program, message boxes as Qt dialogs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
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

// The windows speak Russian whatever the system's locale, so Qt's dialogs
// must too; without the translation file they stay English and the program
// still starts.
TEST_F(QtGlueTest, QtsOwnTextsAreRussianWhenTheTranslationIsInstalled) {
  fw::GuiApplication application(argc, argv);
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  const QTemporaryDir empty;
  EXPECT_EQ(fw::InstallQtTranslation(empty.path()), nullptr);
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));

  const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFileInfo::exists(QDir(directory).filePath(QStringLiteral("qtbase_ru.qm"))))
    GTEST_SKIP() << "no qtbase_ru.qm in " << directory.toStdString() << " (qt6-translations-l10n)";
  QTranslator* translator = fw::InstallQtTranslation();
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("&Имя файла:"));
}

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
