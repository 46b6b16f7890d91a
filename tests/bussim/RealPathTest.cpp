// Exchanges in real time through TCommPort, its threads and a pseudo-terminal:
// against bussim, and byte for byte as they leave the component.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/Frame.h"
#include "busproto/ThreadSleeper.h"
#include "commport/CommPort.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace busproto;
using ::testing::ElementsAre;

constexpr int kWaitMs = 10000;

// bussim serving its demo meters at `link` until the object dies.
class BussimProcess {
 public:
  explicit BussimProcess(const fs::path& link) {
    std::string program = BUSSIM_PATH, linkOption = "--link", path = link.string();
    char* argv[] = {program.data(), linkOption.data(), path.data(), nullptr};
    int err[2];
    if (::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    pollfd p{err[0], POLLIN, 0};  // its first message comes once the link exists
    ready_ = pid_ > 0 && ::poll(&p, 1, kWaitMs) == 1;
    ::close(err[0]);
  }
  ~BussimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class RealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bussim-realpath-XXXXXX";
    dir = ::mkdtemp(pattern);
    port.SetBaudRate(cbr1200);
    port.SetDataBits(8);
  }
  void TearDown() override {
    link.SetOpen(false);
    ::unsetenv("COMPORT_COM1");
    fs::remove_all(dir);
  }

  bool Exchange(std::int32_t address, std::int32_t reg, const ExchangeTiming& timing, std::int32_t data = 0) {
    state.FAddress = address;
    state.FRegister = reg;
    state.FBadAnswer = 0;  // the poll keeps it across its exchanges: start each afresh
    BusExchange(state, link, sleeper, timing, data);
    return state.FBadAnswer == 0;
  }
  std::vector<std::uint8_t> Answer() const { return {std::begin(state.FAnswer), std::end(state.FAnswer)}; }

  fs::path dir;
  TCommPort port{nullptr};
  CommPortLink link{port};
  ThreadSleeper sleeper;
  ExchangeState state;
};

TEST_F(RealPath, ProbeAndPollRegisterAgainstBussim) {
  const fs::path com1 = dir / "com1";
  BussimProcess sim(com1);
  ASSERT_TRUE(sim.Ready());
  ::setenv("COMPORT_COM1", com1.c_str(), 1);
  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());

  EXPECT_TRUE(Exchange(1, kProbeRegister, kSearchTiming));
  EXPECT_EQ(Answer(), std::vector<std::uint8_t>({0x01, 0x03, 0x01, 0x03, 0xE8, 0x00, 0x9C, 0xBB}));
  EXPECT_FALSE(Exchange(2, kProbeRegister, kSearchTiming));  // nobody there
  EXPECT_THAT(Answer(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(Exchange(1, 3, kPollRegisterTiming));
  EXPECT_EQ(state.FAnswer[3], 0x30);  // b4 high, b3 low
  EXPECT_EQ(state.FAnswer[4], 0x39);

  // Every operation closes the port and opens it again.
  link.SetOpen(false);
  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(Exchange(7, kProbeRegister, kDiscoveryTiming));
}

TEST_F(RealPath, DiscoveryAndAddressChangeFramesLeaveByteForByte) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const int hold = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal valid between opens
  termios raw{};
  ::tcgetattr(hold, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(hold, TCSANOW, &raw);
  ::setenv("COMPORT_COM1", terminal.c_str(), 1);

  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());
  EXPECT_FALSE(Exchange(1, kProbeRegister, kDiscoveryTiming));
  EXPECT_FALSE(Exchange(0, kProbeRegister, kDiscoveryTiming));
  EXPECT_FALSE(Exchange(1, kAddressChangeRegister, kAddressChangeTiming, 5));
  link.SetOpen(false);

  std::vector<std::uint8_t> sent;
  for (pollfd p{master, POLLIN, 0}; sent.size() < 24 && ::poll(&p, 1, kWaitMs) == 1;) {
    std::uint8_t buffer[64];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    sent.insert(sent.end(), buffer, buffer + n);
  }
  EXPECT_THAT(sent, ElementsAre(0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99,  //
                                0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A,  //
                                0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
  ::close(hold);
  ::close(master);
}

}  // namespace
