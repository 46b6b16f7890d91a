// A terminal whose reads or writes fail with an error that waiting does not
// mend (here EPROTO, as a USB serial adapter in trouble reports): the pending
// transfer must end with a failure instead of waiting, and spinning, for ever.
// A pseudo-terminal cannot fail that way, so a seccomp filter makes the
// device's descriptor fail; it cannot be lifted again, so each case runs in a
// child process. The same way, a device's settings that cannot be read.

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/oscalls/Serial.h"
#include "platform/oscalls/Sync.h"
#include "tests/support/PtyPair.h"

using namespace win;

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

std::set<int> DescriptorsOf(const std::string& path) {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path)
      fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// Installs a seccomp filter in every thread of the process, for good.
template <std::size_t N>
bool Install(sock_filter (&filter)[N]) {
  sock_fprog program{static_cast<unsigned short>(N), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Makes the two system calls `first` and `second` on descriptor `fd` (say
// read and readv), in every thread, fail with `error`.
bool FailCallsOn(int fd, long first, long second, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(first), 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(second), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return Install(filter);
}

// Makes every ioctl `request`, in every thread, fail with `error`.
bool FailIoctl(unsigned long request, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(request), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return Install(filter);
}

// In the child: 0 when a device whose settings cannot be read (EIO, as a
// PC's serial device node without a UART answers) is refused as a port with
// no hardware behind it.
int OpenWhereTheSettingsFailWithEio() {
  test_support::PtyPair pty(47);
  if (!pty.Ok()) return 2;
  if (!FailIoctl(TCGETS2, EIO)) return 5;
  SetLastError(0);
  const HANDLE handle = CreateFileA(pty.ComName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
  if (handle != INVALID_HANDLE_VALUE) return 3;
  return GetLastError() == ERROR_NOT_READY ? 0 : 10;
}

enum class Transfer { Read, Write };

// In the child: 0 when the transfer ended with a failure, another code for
// what went wrong.
int TransferOnAFailingDevice(Transfer transfer) {
  test_support::PtyPair pty(47);
  if (!pty.Ok()) return 2;
  const std::set<int> before = DescriptorsOf(pty.TerminalPath());
  const HANDLE handle = CreateFileA(pty.ComName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
  if (handle == INVALID_HANDLE_VALUE) return 3;
  std::vector<int> opened;
  for (int fd : DescriptorsOf(pty.TerminalPath()))
    if (!before.contains(fd)) opened.push_back(fd);
  if (opened.size() != 1) return 4;
  const bool reading = transfer == Transfer::Read;
  if (!FailCallsOn(opened[0], reading ? SYS_read : SYS_write, reading ? SYS_readv : SYS_writev, EPROTO))
    return 5;

  OVERLAPPED overlapped;
  overlapped.hEvent = CreateEventA(TRUE, FALSE);
  std::vector<std::uint8_t> buffer{1, 2, 3, 4};
  DWORD count = 0;
  const BOOL done = transfer == Transfer::Read ? ReadFile(handle, buffer.data(), 4, &count, &overlapped)
                                               : WriteFile(handle, buffer.data(), 4, &count, &overlapped);
  if (done) return 6;
  if (GetLastError() == ERROR_IO_PENDING) {
    if (!pty.SendAll({9, 9, 9, 9})) return 20;  // the descriptor turns readable
    // A bound only for a broken build: the failure comes at once.
    if (WaitForSingleObject(overlapped.hEvent, 10000) != WAIT_OBJECT_0) return 7;
    if (GetOverlappedResult(handle, &overlapped, &count, TRUE)) return 8;
  }
  if (GetLastError() == ERROR_SUCCESS || GetLastError() == ERROR_IO_PENDING) return 9;
  CloseHandle(handle);
  return 0;
}

}  // namespace

TEST(TerminalErrorTest, TransferThatTheDeviceFailsEndsWithTheFailure) {
  if (kArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(TransferOnAFailingDevice(Transfer::Write)), ::testing::ExitedWithCode(0), "") << "write";
  EXPECT_EXIT(_exit(TransferOnAFailingDevice(Transfer::Read)), ::testing::ExitedWithCode(0), "") << "read";
}

TEST(TerminalErrorTest, DeviceWhoseSettingsFailWithEioHasNoPortBehindIt) {
  if (kArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(OpenWhereTheSettingsFailWithEio()), ::testing::ExitedWithCode(0), "");
}
