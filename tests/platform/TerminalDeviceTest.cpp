// The serial calls on real terminals: pseudo-terminal pairs, with the test
// as the far end.

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/platform/SerialCalls.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

extern char** environ;

using namespace win;
using serial_test::OpenCom;
using serial_test::Overlapped;

namespace {

constexpr DWORD kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                            19200, 38400, 56000, 57600, 115200, 128000, 256000};

class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    handle = OpenCom(pty.ComName());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // Waits for the next event report, which must come.
  DWORD NextEvents() {
    Overlapped o;
    DWORD mask = 0, n = 0;
    if (!WaitCommEvent(handle, &mask, &o.record)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_TRUE(GetOverlappedResult(handle, &o.record, &n, TRUE));
    }
    return mask;
  }
  DWORD InQueue() {
    COMSTAT status;
    EXPECT_TRUE(ClearCommError(handle, nullptr, &status));
    return status.cbInQue;
  }

  test_support::PtyPair pty{41};
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(TerminalDeviceTest, EveryRateRoundTripsThroughTheKernel) {
  for (DWORD rate : kRates) {
    for (BYTE stop : {ONESTOPBIT, TWOSTOPBITS}) {
      DCB dcb;
      ASSERT_TRUE(GetCommState(handle, &dcb));
      dcb.BaudRate = rate;
      dcb.ByteSize = 8;
      dcb.Parity = NOPARITY;
      dcb.StopBits = stop;
      dcb.Flags = 0x202D;  // RTS/CTS handshake
      ASSERT_TRUE(SetCommState(handle, &dcb)) << rate << " " << GetLastError();
      DCB back;
      ASSERT_TRUE(GetCommState(handle, &back));
      EXPECT_EQ(back.BaudRate, rate);
      EXPECT_EQ(back.StopBits, stop);
      EXPECT_EQ(back.Flags, 0x202Du);
      termios2 kernel{};
      ASSERT_EQ(ioctl(pty.Terminal(), TCGETS2, &kernel), 0);
      EXPECT_EQ(kernel.c_ospeed, rate);
      EXPECT_EQ((kernel.c_cflag & CSTOPB) != 0, stop == TWOSTOPBITS);
      EXPECT_NE(kernel.c_cflag & CRTSCTS, 0u);
    }
  }
}

// A program killed while the port is open must not leave RTS keyed: the
// kernel lowers the lines at the last close only while HUPCL is set.
TEST_F(TerminalDeviceTest, OpenPortKeepsTheHangUpAtTheLastClose) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb));
  ASSERT_TRUE(SetCommState(handle, &dcb));
  termios2 kernel{};
  ASSERT_EQ(ioctl(pty.Terminal(), TCGETS2, &kernel), 0);
  EXPECT_NE(kernel.c_cflag & HUPCL, 0u);
}

TEST_F(TerminalDeviceTest, SecondOpenUnderAnotherNameOrFromAnotherProcessIsRefused) {
  SetLastError(0);
  setenv("COMPORT_COM42", pty.TerminalPath().c_str(), 1);  // the same device under another number
  EXPECT_EQ(OpenCom("\\\\.\\COM42"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  unsetenv("COMPORT_COM42");

  auto probe = [] {
    char program[] = OPEN_PROBE_PATH;
    char number[] = "41";
    char* argv[] = {program, number, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(probe(), 2);  // refused, also when both run as root
  ASSERT_TRUE(CloseHandle(handle));
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(probe(), 0);  // and free again after the close
}

// A missing device is told apart from a path that leads to something that is
// no serial terminal (a file, a FIFO, a directory, a device of another kind);
// none of them blocks the open.
TEST(TerminalDeviceOpen, MissingOrWrongDevicesFailWithAnInvalidHandle) {
  const std::filesystem::path directory = std::filesystem::path(testing::TempDir()) / "wrong-devices";
  std::filesystem::create_directories(directory);
  const std::string file = directory / "file", fifo = directory / "fifo";
  std::fclose(std::fopen(file.c_str(), "w"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {{"/nonexistent/ttyX", ERROR_FILE_NOT_FOUND},
                        {"/dev/null", ERROR_NOT_SUPPORTED},
                        {file, ERROR_NOT_SUPPORTED},
                        {fifo, ERROR_NOT_SUPPORTED},
                        {directory.string(), ERROR_NOT_SUPPORTED}};
  for (const Case& c : cases) {
    setenv("COMPORT_COM43", c.path.c_str(), 1);
    SetLastError(0);
    test_support::Deadline deadline("the open of " + c.path, std::chrono::seconds(20));
    EXPECT_EQ(OpenCom("\\\\.\\COM43"), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  unsetenv("COMPORT_COM43");
  std::filesystem::remove_all(directory);
}

// A reader that reads what the count says until it says nothing gets every
// byte the line has delivered, also those not yet in the driver's queue.
TEST_F(TerminalDeviceTest, ReadingTheCountUntilItIsZeroEmptiesTheLine) {
  ASSERT_TRUE(SetupComm(handle, 1000, 1000));
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb));
  dcb.Flags &= ~(DCB_FOUTX | DCB_FINX);  // every byte value is data
  ASSERT_TRUE(SetCommState(handle, &dcb));
  std::vector<std::uint8_t> sent(3000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 % 251);
  EXPECT_TRUE(pty.SendAll(sent));
  std::vector<std::uint8_t> got;
  for (DWORD waiting = InQueue(); waiting > 0; waiting = InQueue()) {
    EXPECT_LE(waiting, 1000u);
    std::vector<std::uint8_t> block(waiting);
    Overlapped r;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(handle, block.data(), waiting, &n, &r.record));
    got.insert(got.end(), block.begin(), block.begin() + n);
  }
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_EQ(got, sent);
}

TEST_F(TerminalDeviceTest, AFullConsumerIsNotWokenAgainByBytesLeftWaiting) {
  ASSERT_TRUE(SetupComm(handle, 8, 8));
  ASSERT_TRUE(SetCommMask(handle, 0x1FD));
  EXPECT_TRUE(pty.SendAll(std::vector<std::uint8_t>(20, 0x55)));
  while (InQueue() < 8) EXPECT_EQ(NextEvents() & EV_RXCHAR, EV_RXCHAR);
  // Nobody reads: the queue stays full and no new byte can come in.
  Overlapped o;
  DWORD mask = 0, n = 0;
  if (WaitCommEvent(handle, &mask, &o.record)) {  // at most the last arrival, once
    EXPECT_EQ(mask, EV_RXCHAR);
    ASSERT_FALSE(WaitCommEvent(handle, &mask, &o.record));
  }
  EXPECT_FALSE(o.Signalled(200));
  // Taking bytes makes room; the bytes that come in then are new arrivals.
  std::vector<std::uint8_t> buffer(8);
  Overlapped r;
  ASSERT_TRUE(ReadFile(handle, buffer.data(), 8, &n, &r.record));
  ASSERT_TRUE(GetOverlappedResult(handle, &o.record, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);
}

// After a read emptied a full queue, bytes that come later are still taken
// from the line and reported, without another call that looks for them.
TEST_F(TerminalDeviceTest, LaterBytesArriveAfterAReadEmptiedAFullQueue) {
  ASSERT_TRUE(SetupComm(handle, 8, 8));
  ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR));
  EXPECT_TRUE(pty.SendAll(std::vector<std::uint8_t>(10, 0x55)));
  while (InQueue() < 8) NextEvents();
  std::vector<std::uint8_t> buffer(8);
  Overlapped r;
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(handle, buffer.data(), 8, &n, &r.record));
  ASSERT_EQ(InQueue(), 2u);  // the rest of the line came in
  ASSERT_TRUE(ReadFile(handle, buffer.data(), 2, &n, &r.record));
  EXPECT_EQ(NextEvents(), EV_RXCHAR);  // the two that came in
  // Nothing is waiting now; the next bytes must wake a pending wait by themselves.
  Overlapped o;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(handle, &mask, &o.record));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(pty.SendAll({1, 2, 3}));
  {
    const test_support::Deadline deadline("the wait for the later bytes", std::chrono::seconds(60));
    ASSERT_TRUE(GetOverlappedResult(handle, &o.record, &n, TRUE));
  }
  EXPECT_EQ(mask, EV_RXCHAR);
  EXPECT_EQ(InQueue(), 3u);
}

TEST_F(TerminalDeviceTest, ModemLinesOfAPseudoTerminalAreRefused) {
  SetLastError(0);
  EXPECT_FALSE(EscapeCommFunction(handle, SETRTS));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(handle, &status));
}
