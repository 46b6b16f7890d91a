// A port that does not open, through the real component and the programs'
// own sleeper, in real time: COM1 mapped to a missing device, and to a
// terminal the user may not open. Each operation (Kestrane's search,
// Doravel's discovery and address change) says why at once and sleeps not
// once. Root opens any device, so as root the permission case runs again in a
// child process under an unprivileged user (setpriv), or is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "busproto/BusPort.h"
#include "busproto/CommPortLink.h"
#include "doravel/Form1.h"
#include "kestrane/Form1.h"
#include "testing/ApplicationRecorder.h"
#include "testing/HookedSleeper.h"
#include "windowbus/PaintingSleeper.h"

extern char** environ;

namespace reliability {
namespace {

// Runs each operation on COM1 as it is mapped now: one message with `words`
// in it, no sleep.
void ExpectEachOperationToldAtOnce(const std::string& words) {
  const struct {
    const char* name;
    std::function<void(busproto::BusLink&, busproto::Sleeper&)> run;
  } operations[] = {
      {"search",
       [](busproto::BusLink& link, busproto::Sleeper& sleeper) {
         kestrane::TForm1 form(link, sleeper);
         form.show();
         form.Button2->click();
       }},
      {"discovery",
       [](busproto::BusLink& link, busproto::Sleeper& sleeper) {
         doravel::TForm1 form(link, sleeper);
         form.Button1->click();
       }},
      {"address change",
       [](busproto::BusLink& link, busproto::Sleeper& sleeper) {
         doravel::TForm1 form(link, sleeper);
         form.Edit1->setText("1");
         form.Edit2->setText("5");
         form.Button2->click();
       }},
  };
  for (const auto& operation : operations) {
    const std::unique_ptr<TCommPort> port = busproto::MakeBusPort();
    busproto::CommPortLink link(*port);
    windowbus::PaintingSleeper painting;
    busproto::HookedSleeper sleeper(painting);  // counts the sleeps
    fw::fake::ApplicationRecorder shown;
    const auto start = std::chrono::steady_clock::now();
    operation.run(link, sleeper);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(shown.Messages().size(), 1u) << operation.name;
    const std::string text = shown.Messages()[0].text;
    EXPECT_NE(text.find(words), std::string::npos) << operation.name << ": " << text;
    EXPECT_EQ(sleeper.sleeps, 0) << operation.name;
    EXPECT_FALSE(port->Open());
    std::printf("%s: told after %lld ms: %s\n", operation.name, static_cast<long long>(took.count()),
                text.c_str());
  }
}

TEST(PortErrors, AMissingDeviceIsToldAtOnce) {
  const std::string missing = ::testing::TempDir() + "no-such-adapter";
  setenv("COMPORT_COM1", missing.c_str(), 1);
  ExpectEachOperationToldAtOnce("не найдено");
  unsetenv("COMPORT_COM1");
}

// This test again, in a child process as the user nobody: its exit status.
int RunAsNobody() {
  char setpriv[] = "/usr/bin/setpriv";
  char reuid[] = "--reuid=65534", regid[] = "--regid=65534", groups[] = "--clear-groups";
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  char filter[] = "--gtest_filter=PortErrors.ATerminalWithoutPermissionIsToldAtOnce";
  char* argv[] = {setpriv, reuid, regid, groups, self, filter, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, setpriv, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PortErrors, ATerminalWithoutPermissionIsToldAtOnce) {
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root, and no setpriv to drop the rights";
    EXPECT_EQ(RunAsNobody(), 0) << "the test as the user nobody failed (its output is above)";
    return;
  }
  // A pseudo-terminal of this user with no rights for anyone, behind a link.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::string link = ::testing::TempDir() + "port-error-link-" + std::to_string(getpid());
  unlink(link.c_str());
  ASSERT_EQ(symlink(terminal.c_str(), link.c_str()), 0);
  ASSERT_EQ(chmod(terminal.c_str(), 0), 0);
  setenv("COMPORT_COM1", link.c_str(), 1);
  ExpectEachOperationToldAtOnce("dialout");
  unsetenv("COMPORT_COM1");
  unlink(link.c_str());
  close(master);
}

}  // namespace
}  // namespace reliability
