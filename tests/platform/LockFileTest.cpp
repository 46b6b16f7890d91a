// Lock files of other serial programs, on a pseudo-terminal with the lock
// directory pointed at a directory of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/oscalls/Serial.h"
#include "tests/support/PtyPair.h"

using namespace win;

namespace {

HANDLE OpenCom(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Ascii(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string Binary(pid_t pid) {
  const int value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The id of a process that has ended.
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    char pattern[] = "/tmp/comport-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    setenv("COMPORT_LOCK_DIR", directory.c_str(), 1);
    lockPath = directory + "/LCK.." + std::filesystem::path(pty.TerminalPath()).filename().string();
  }
  void TearDown() override {
    unsetenv("COMPORT_LOCK_DIR");
    std::filesystem::remove_all(directory);
  }

  test_support::PtyPair pty{46};
  std::string directory, lockPath;
};

}  // namespace

TEST_F(LockFileTest, LockOfALiveProgramRefusesTheOpenAsInUse) {
  const pid_t live = getppid();  // whoever started the test is still running
  for (const std::string& content : {Ascii(live), Binary(live)}) {
    Write(lockPath, content);
    SetLastError(0);
    EXPECT_EQ(OpenCom(pty.ComName()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Read(lockPath), content);  // someone else's lock stays as it was
  }
}

TEST_F(LockFileTest, OpenPortHoldsItsOwnLockAndStaleLocksAreReplaced) {
  struct Case {
    const char* name;
    std::string content;  // empty: no lock file
  };
  const Case cases[] = {{"none", ""},
                        {"ended process", Ascii(EndedPid())},
                        {"unreadable", "not a number"},
                        {"this process, left over", Ascii(getpid())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.content.empty()) Write(lockPath, c.content);
    const HANDLE handle = OpenCom(pty.ComName());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Read(lockPath), Ascii(getpid()));
    CloseHandle(handle);
    EXPECT_FALSE(std::filesystem::exists(lockPath));
  }
}

TEST_F(LockFileTest, PortOpensWithoutALockWhereTheDirectoryCannotHoldOne) {
  setenv("COMPORT_LOCK_DIR", (directory + "/missing").c_str(), 1);
  const HANDLE handle = OpenCom(pty.ComName());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(handle);
}

TEST_F(LockFileTest, LockOfAnotherProgramIsLeftInPlaceByTheClose) {
  const HANDLE handle = OpenCom(pty.ComName());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  Write(lockPath, Ascii(getppid()));  // taken over behind our back
  CloseHandle(handle);
  EXPECT_EQ(Read(lockPath), Ascii(getppid()));
}
