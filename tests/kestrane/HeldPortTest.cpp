// Through the real serial port component: a FIFO planted as the port's lock
// file refuses the search at once with the lock file named, and the window
// goes on taking events.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "kestrane/Form1.h"
#include "testing/ApplicationRecorder.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

TEST(HeldPortTest, AFifoAsLockFileIsToldAtOnceAndTheWindowStaysResponsive) {
  test_support::PtyPair pty(1);
  ASSERT_TRUE(pty.Ok());
  std::string pattern = (fs::temp_directory_path() / "kestrane-locks-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path locks = pattern;
  setenv("COMPORT_LOCK_DIR", locks.c_str(), 1);
  const fs::path lock = locks / ("LCK.." + fs::path(pty.TerminalPath()).filename().string());
  ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);

  TForm1 form;
  form.show();
  fw::fake::ApplicationRecorder shown;
  {
    test_support::Deadline deadline("a search on a port whose lock file is a FIFO", std::chrono::seconds(30));
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    bool ticked = false;
    QTimer::singleShot(0, &form, [&] { ticked = true; });
    while (!ticked) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  ASSERT_EQ(shown.Messages().size(), 1u);
  const std::string text = shown.Messages().front().text;
  EXPECT_NE(text.find("занят: его держит файл блокировки " + lock.string()), std::string::npos) << text;
  EXPECT_FALSE(form.CommPort1->Open());
  EXPECT_TRUE(form.Button2->isEnabled());  // ready for the next try

  unsetenv("COMPORT_LOCK_DIR");
  fs::remove_all(locks);
}

}  // namespace
}  // namespace kestrane
