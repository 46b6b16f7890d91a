// Lock files of other serial programs, on a pseudo-terminal with the lock
// directory pointed at a directory of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/oscalls/LockFiles.h"
#include "platform/oscalls/Serial.h"
#include "platform/oscalls/posix/LockFile.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

extern char** environ;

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

// A child process for the time of a test: one that has ended but is not yet
// reaped (a zombie), or one that runs until the test ends.
class Child {
 public:
  enum class Kind { Zombie, Running };
  explicit Child(Kind kind) : pid_(fork()) {
    if (pid_ == 0) {
      if (kind == Kind::Running) pause();
      _exit(0);
    }
    siginfo_t info{};
    if (kind == Kind::Zombie) waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  ~Child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

void SetAge(const std::string& path, int seconds) {
  const timespec now{time(nullptr) - seconds, 0};
  const timespec times[2] = {now, now};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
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
  // The pid on the first line of three (pid, program, host), as many programs
  // write it; and a file still empty, as one is for an instant after another
  // program created it.
  for (const std::string& content :
       {Ascii(live), Binary(live), Ascii(live) + "terminal-a\nhost1\n", std::string()}) {
    Write(lockPath, content);
    SetLastError(0);
    EXPECT_EQ(OpenCom(pty.ComName()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Read(lockPath), content);  // someone else's lock stays as it was
  }
}

// A binary pid is four bytes whose first may look like a digit or a space
// (27961 is "9m\0\0"); read as ASCII it would name no process, and a live
// holder's lock would be taken for a stale one.
TEST_F(LockFileTest, EachFormOfPidIsReadAsWritten) {
  const std::pair<std::string, long> cases[] = {
      {Ascii(27961), 27961},
      {Binary(27961), 27961},
      {Binary(12576), 12576},  // " 1\0\0"
      {Binary(57), 57},
      {std::string("123\n"), 123},
      {Ascii(4242) + "terminal-a\n", 4242},
      {std::string("abcde\n"), 0},
      {std::string(), 0},
  };
  for (const auto& [content, pid] : cases) {
    Write(lockPath, content);
    const auto read = detail::ReadLockFile(lockPath);
    EXPECT_EQ(read.pid, pid) << testing::PrintToString(content);
    EXPECT_EQ(read.kind, pid > 0 ? detail::LockFileContent::Kind::Pid : detail::LockFileContent::Kind::NoPid);
  }
}

TEST_F(LockFileTest, OpenPortHoldsItsOwnLockAndStaleLocksAreReplaced) {
  const Child zombie(Child::Kind::Zombie), later(Child::Kind::Running);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no lock file
    int ageSeconds = 0;
  };
  const Case cases[] = {{"none", std::nullopt},
                        {"ended process", Ascii(EndedPid())},
                        {"ended process, three lines", Ascii(EndedPid()) + "terminal-a\nhost1\n"},
                        {"unreadable", "not a number"},
                        {"empty, long ago", "", 3600},
                        {"this process, left over", Ascii(getpid())},
                        {"a zombie", Ascii(zombie.Pid())},
                        {"a process started after the lock was written", Ascii(later.Pid()), 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) {
      Write(lockPath, *c.content);
      SetAge(lockPath, c.ageSeconds);
    }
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

// Anything in the lock file's place that is not a regular file holds the
// port: the open is refused at once, naming no process, and leaves it alone.
TEST_F(LockFileTest, WhatIsNoRegularLockFileHoldsThePortWithoutBlocking) {
  const std::string elsewhere = directory + "/elsewhere";
  Write(elsewhere, Ascii(EndedPid()));
  const struct {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"a FIFO", [&] { return mkfifo(lockPath.c_str(), 0666); }},
      {"a directory", [&] { return mkdir(lockPath.c_str(), 0755); }},
      {"a link to a stale lock", [&] { return symlink(elsewhere.c_str(), lockPath.c_str()); }},
      {"a link to a FIFO", [&] { return symlink("/proc/self/fd/0", lockPath.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(), 0) << strerror(errno);
    {
      test_support::Deadline deadline(std::string("the open with ") + c.name + " as lock file",
                                      std::chrono::seconds(20));
      SetLastError(0);
      EXPECT_EQ(OpenCom(pty.ComName()), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lockPath)));
    std::filesystem::remove(lockPath);
  }
}

// A lock file of a live program that this user may not read holds the port.
TEST_F(LockFileTest, LockThatThisUserCannotReadHoldsThePort) {
  Write(lockPath, Ascii(getppid()));
  ASSERT_EQ(chmod(lockPath.c_str(), 0600), 0);
  ASSERT_EQ(chmod(directory.c_str(), 0777), 0);  // anyone may lock here
  const bool root = geteuid() == 0;
  // Root reads everything: the claim is made as another user.
  ASSERT_EQ(root ? seteuid(65534) : chmod(lockPath.c_str(), 0), 0);
  bool created = true;
  const DWORD claimed = posix::ClaimLockFile(lockPath, created);
  ASSERT_EQ(root ? seteuid(0) : 0, 0);
  EXPECT_EQ(claimed, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(created);
  chmod(lockPath.c_str(), 0644);
  EXPECT_EQ(Read(lockPath), Ascii(getppid()));
}

// Our lock file appears complete, never written where others look for it;
// at the close it goes while the device is still open, so nobody is told the
// port is held by this process once it is not.
TEST_F(LockFileTest, LockFileAppearsCompleteAndGoesBeforeTheDevice) {
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  const int inDirectory =
      inotify_add_watch(events, directory.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE);
  const int onDevice =
      inotify_add_watch(events, pty.TerminalPath().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  ASSERT_GE(inDirectory, 0);
  ASSERT_GE(onDevice, 0);
  const HANDLE handle = OpenCom(pty.ComName());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(handle);

  const std::string lockName = std::filesystem::path(lockPath).filename().string();
  std::vector<std::string> seen;  // in order: "created", "written", "removed", "device closed"
  alignas(inotify_event) char buffer[4096];
  ssize_t n = 0;
  while ((n = read(events, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->wd == onDevice) {
        seen.emplace_back("device closed");
        continue;
      }
      if (event->len == 0 || event->name != lockName) continue;
      if (event->mask & IN_CREATE) seen.emplace_back("created");
      if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) seen.emplace_back("written");
      if (event->mask & IN_DELETE) seen.emplace_back("removed");
    }
  }
  close(events);
  EXPECT_EQ(seen, (std::vector<std::string>{"created", "removed", "device closed"}));
}

// A program killed while it holds the port leaves its lock file behind: the
// next open replaces it.
TEST_F(LockFileTest, LockOfAProgramKilledWhileHoldingThePortIsReplaced) {
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  char program[] = OPEN_PROBE_PATH;
  const std::string number = pty.ComName().substr(7);
  std::string numberText = number, hold = "hold";
  char* argv[] = {program, numberText.data(), hold.data(), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(posix_spawn(&holder, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  char said = 0;
  {
    test_support::Deadline deadline("the holder's open", std::chrono::seconds(60));
    ASSERT_EQ(read(output[0], &said, 1), 1);
  }
  close(output[0]);
  EXPECT_EQ(Read(lockPath), Ascii(holder));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Its close was not the terminal's last (the pair holds it open too), so
  // the terminal stays exclusive, as a real device's last close would not leave it.
  ioctl(pty.Terminal(), TIOCNXCL);

  const HANDLE handle = OpenCom(pty.ComName());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(Read(lockPath), Ascii(getpid()));
  CloseHandle(handle);
}
