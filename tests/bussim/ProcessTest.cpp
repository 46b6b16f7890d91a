// bussim as a process on a real pty: the way the programs meet it.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "busproto/Frame.h"
#include "tests/support/Bussim.h"
#include "tests/support/FrameBytes.h"

namespace {

namespace fs = std::filesystem;
using busproto::BuildRequest;
using busproto::BuildResponse;
using busproto::Frame;
using test_support::Bussim;
using test_support::Bytes;

// Each read in Ask waits at most this long for more bytes, the same wait the bussim test helpers
// use.
constexpr int kWaitMs = test_support::kBussimWaitMs;

// Each test gets its own fresh directory under /tmp. The link path inside it is not created here:
// bussim must create it, and TearDown removes whatever is left.
class BussimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/bussim-test-XXXXXX";
    dir = ::mkdtemp(pattern);
    link = dir / "com1";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir, link;
};

// Opens the link like a program opening its port: raw, then one request and its answer.
std::vector<std::uint8_t> Ask(const fs::path& link, const std::vector<Frame>& requests, std::size_t expect) {
  // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  // An empty answer on a failed open makes the caller's comparison fail and show nothing received.
  if (fd < 0) return {};
  // Raw mode stops the line discipline from echoing, buffering or translating bytes such as
  // carriage returns in either direction.
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  // All requests go out back to back before any reading, so answers to several requests can queue
  // up in the pty.
  for (const Frame& r : requests) (void)!::write(fd, r.data(), r.size());
  std::vector<std::uint8_t> answer;
  // The loop ends at `expect` bytes, on a poll timeout, or on end of file or error, so the result
  // can be shorter than `expect`.
  while (answer.size() < expect) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) break;
    std::uint8_t buffer[64];
    // A read takes whatever is ready, up to 64 bytes, so the answer can also run past `expect`.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
  }
  ::close(fd);
  return answer;
}

TEST_F(BussimProcess, ServesThroughTheLinkAcrossReopensAndStopsCleanly) {
  const fs::path log = dir / "frames.log";
  Bussim sim({"--link", link.string(), "--fast", "--log", log.string()});
  // The link appears only after startup, so the test waits for the startup message before using
  // the path.
  ASSERT_TRUE(sim.WaitFor(", fast")) << sim.Messages();
  ASSERT_TRUE(fs::is_symlink(link));
  // Every round opens and closes the link again, so bussim must keep serving across twenty
  // reopens.
  for (int round = 0; round < 20; ++round) {
    // Address 0 has no meter: the first answer to arrive is address 1's.
    EXPECT_EQ(Ask(link, {BuildRequest(0, 1, 0), BuildRequest(1, 1, 0)}, 8),
              Bytes(BuildResponse(1, 0x03, 0xE8)))
        << "round " << round;
  }
  EXPECT_EQ(Ask(link, {BuildRequest(12, 0, 0)}, 8),
            Bytes(BuildResponse(12, 0x00, 0x03)));  // reports an error
  // SIGTERM must end bussim with status 0.
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Messages();
  // symlink_status looks at the link itself, because fs::exists on the path would follow it and
  // miss a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed on exit";

  const std::string text = test_support::ReadText(log);
  // The log records the request to address 0 even though no meter answers it.
  EXPECT_NE(text.find("heard    00 03 00 01 00 01 00 9A"), std::string::npos) << text;
  EXPECT_NE(text.find("answered 01 03 01 03 E8 00 9C BB  (meter 1)"), std::string::npos) << text;
}

TEST_F(BussimProcess, StopsOnInterruptAndServesADeviceFile) {
  const fs::path devices = dir / "bus.txt";
  // The device file has a comment line, meter 40 with two fields, and meter 41 marked silent.
  std::ofstream(devices) << "# two meters\n40 dn=2 flow=8000\n41 silent\n";
  Bussim sim({"--link", link.string(), "--devices", devices.string()});
  ASSERT_TRUE(sim.WaitFor("addresses 40, 41")) << sim.Messages();
  // Meter 41 is asked first but stays silent, so the first eight bytes to arrive are meter 40's
  // answer.
  EXPECT_EQ(Ask(link, {BuildRequest(41, 1, 0), BuildRequest(40, 1, 0)}, 8),
            Bytes(BuildResponse(40, 0x1F, 0x40)));
  EXPECT_EQ(sim.Stop(SIGINT), 0) << sim.Messages();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Closing its terminal, a quit key, or a stop: each removes the link and
// ends cleanly; so does a stop while the reader of its messages has gone.
TEST_F(BussimProcess, EveryWayOfStoppingRemovesTheLink) {
  // Each pass reuses the same link path, so a link left behind by one pass would make the next
  // start fail.
  for (int signal : {SIGHUP, SIGQUIT, SIGTERM, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    Bussim sim({"--link", link.string(), "--fast"});
    ASSERT_TRUE(sim.WaitFor(", fast")) << sim.Messages();
    // SIGPIPE is never sent directly: closing the message reader makes bussim's own writes meet a
    // closed pipe, and SIGTERM then stops it.
    if (signal == SIGPIPE) sim.CloseMessages();
    EXPECT_EQ(sim.Stop(signal == SIGPIPE ? SIGTERM : signal), 0) << sim.Messages();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
}

TEST_F(BussimProcess, ReplacesOnlyALinkThatABussimLeftBehind) {
  const struct {
    const char* target;
    bool replaced;
  } cases[] = {
      {"/dev/pts/999999", true}, {"/dev/ttyUSB9", false}, {"/dev/null", false}, {"/dev/pts/ptmx", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::create_symlink(c.target, link);
    Bussim sim({"--link", link.string(), "--fast"});
    if (c.replaced) {
      ASSERT_TRUE(sim.WaitFor(", fast")) << sim.Messages();
      EXPECT_EQ(sim.Stop(SIGTERM), 0);
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    } else {
      // A refused start ends by itself with status 1, without any signal being sent.
      EXPECT_EQ(sim.Stop(0), 1);
      EXPECT_NE(sim.Messages().find("already exists"), std::string::npos) << sim.Messages();
      ASSERT_TRUE(fs::is_symlink(link));
      // The refused link is left untouched, still pointing at its target.
      EXPECT_EQ(fs::read_symlink(link), c.target);
      // The link is removed so the next case can create its own.
      fs::remove(link);
    }
  }
}

TEST_F(BussimProcess, RefusesABadDeviceFileOrAnOccupiedLinkPath) {
  const fs::path devices = dir / "bad.txt";
  std::ofstream(devices) << "1 dn=7\n2 flow=99999\n";
  Bussim bad({"--link", link.string(), "--devices", devices.string()});
  EXPECT_EQ(bad.Stop(0), 1);
  EXPECT_NE(
      bad.Messages().find("bad.txt:2: field 2 'flow=99999': flow must be a whole number from 0 to 16639"),
      std::string::npos)
      << bad.Messages();
  // A refused start leaves no link behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  // /dev/zero never ends, so it is refused as not a regular file rather than read.
  Bussim endless({"--link", link.string(), "--devices", "/dev/zero"});
  EXPECT_EQ(endless.Stop(0), 1);
  EXPECT_NE(endless.Messages().find("/dev/zero: not a regular file"), std::string::npos)
      << endless.Messages();

  // A regular file already at the link path is neither replaced nor removed.
  std::ofstream(link) << "someone's file";
  Bussim occupied({"--link", link.string()});
  EXPECT_EQ(occupied.Stop(0), 1);
  EXPECT_NE(occupied.Messages().find("already exists"), std::string::npos) << occupied.Messages();
  EXPECT_TRUE(fs::is_regular_file(link));

  Bussim usage({});
  // Starting with no arguments ends with status 2 and the usage text.
  EXPECT_EQ(usage.Stop(0), 2);
  EXPECT_NE(usage.Messages().find("usage: bussim --link PATH"), std::string::npos);
}

}  // namespace
