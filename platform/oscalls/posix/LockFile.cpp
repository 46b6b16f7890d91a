#include "platform/oscalls/posix/LockFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/oscalls/LockFiles.h"

namespace win::posix {
namespace {

using Kind = detail::LockFileContent::Kind;

// Linux's major numbers of pseudo-terminal slaves.
constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;
// Another program may leave its lock file empty for an instant between
// creating it and writing its pid: an empty one this young is taken as held.
constexpr time_t kFreshEmptySeconds = 5;
// How much later than its lock file's time a process may seem to have started
// and still be the one that wrote it.
constexpr time_t kStartSlackSeconds = 5;
constexpr int kClaimAttempts = 3;

bool IsPseudoTerminal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned majorNumber = major(info.st_rdev);
  return majorNumber >= kFirstPtyMajor && majorNumber <= kLastPtyMajor;
}

// A lock file as read through one descriptor, and which file that was.
struct LockRead {
  detail::LockFileContent content;
  struct stat info {};  // of the regular file read
};

Kind KindOfOpenFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) return Kind::Absent;
  if (error == EACCES || error == EPERM) return Kind::Unreadable;
  if (error == ELOOP || error == ENXIO || error == EISDIR) return Kind::NotAFile;
  return Kind::Unreadable;  // out of descriptors, memory: not known to be stale
}

// The process id of an ASCII lock: a number ending at a space, a newline or
// the end of what was read; 0 when the text is not one.
long AsciiPid(const char* text, ssize_t length) {
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  const bool ended = end == text + length || (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)));
  if (end == text || !ended) return 0;
  return pid > 0 && pid <= INT_MAX ? pid : 0;
}

// The process id in the first line (ASCII) or the four bytes (binary) read.
// Four bytes that do not read as an ASCII number are binary, whatever their
// first byte: a binary pid's low byte may well look like a digit or a space.
long PidIn(const char* text, ssize_t length) {
  if (const long pid = AsciiPid(text, length); pid > 0) return pid;
  if (length != static_cast<ssize_t>(sizeof(int))) return 0;
  int binary = 0;
  std::memcpy(&binary, text, sizeof binary);
  return binary > 0 ? binary : 0;
}

// Reads without blocking and without opening anything but a regular file for
// good: a FIFO opened for reading with O_NONBLOCK returns at once, a device
// is seen by lstat before it is opened.
LockRead Read(const std::string& path) {
  LockRead result;
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    result.content.kind = KindOfOpenFailure(errno);
    return result;
  }
  if (!S_ISREG(seen.st_mode)) {
    result.content.kind = Kind::NotAFile;
    return result;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.content.kind = KindOfOpenFailure(errno);
    return result;
  }
  char text[128] = {};
  ssize_t n = -1;
  if (::fstat(fd, &result.info) != 0 || !S_ISREG(result.info.st_mode)) {
    result.content.kind = Kind::NotAFile;  // replaced between the look and the open
  } else if ((n = ::read(fd, text, sizeof text - 1)) < 0) {
    result.content.kind = Kind::Unreadable;
  } else {
    result.content.pid = PidIn(text, n);
    result.content.kind = result.content.pid > 0 ? Kind::Pid : Kind::NoPid;
  }
  ::close(fd);
  return result;
}

// The same file, unchanged, still at `path`.
bool StillTheSame(const std::string& path, const struct stat& read) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == read.st_dev && now.st_ino == read.st_ino &&
         now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

struct ProcessState {
  bool known = false;
  char state = '?';
  unsigned long long startTicks = 0;  // since boot
};

// From /proc/<pid>/stat: the state, and the start time in clock ticks after
// boot (the 22nd field; the name in parentheses may hold spaces).
ProcessState StateOf(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return {};
  std::istringstream fields(line.substr(nameEnd + 1));
  ProcessState process;
  fields >> process.state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  fields >> process.startTicks;
  process.known = static_cast<bool>(fields);
  return process;
}

// When, in seconds after boot, the lock file was last written.
double WrittenAfterBoot(const struct stat& lock) {
  timespec wall{}, boot{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const double age = static_cast<double>(wall.tv_sec - lock.st_mtim.tv_sec) +
                     static_cast<double>(wall.tv_nsec - lock.st_mtim.tv_nsec) / 1e9;
  return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9 - age;
}

// The process named by a lock file still holds it: it runs, is no zombie,
// and did not start after the file was written (its pid was not reused).
bool HoldsIt(long pid, const struct stat& lock) {
  if (pid == ::getpid()) return false;  // left over by this process: the port is ours to open
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const ProcessState process = StateOf(pid);
  if (!process.known) return true;
  if (process.state == 'Z' || process.state == 'X') return false;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return true;
  const double started = static_cast<double>(process.startTicks) / static_cast<double>(ticksPerSecond);
  return started <= WrittenAfterBoot(lock) + static_cast<double>(kStartSlackSeconds);
}

bool FreshlyCreated(const struct stat& lock) {
  const time_t age = ::time(nullptr) - lock.st_mtim.tv_sec;
  return lock.st_size == 0 && age < kFreshEmptySeconds && age > -kFreshEmptySeconds;
}

bool HeldBy(const LockRead& found) {
  switch (found.content.kind) {
    case Kind::Absent:
      return false;
    case Kind::NotAFile:
    case Kind::Unreadable:
      return true;
    case Kind::Pid:
      return HoldsIt(found.content.pid, found.info);
    case Kind::NoPid:
      return FreshlyCreated(found.info);
  }
  return true;
}

std::string PidLine() {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  return text;
}

// Writes the whole file and closes it; the errno of a failure, or 0.
int WriteAndClose(int fd, const std::string& text) {
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = written ? 0 : (errno != 0 ? errno : ENOSPC);
  return ::close(fd) != 0 && error == 0 ? errno : error;
}

// Where links are not supported: created in place, empty for an instant.
int CreateInPlace(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  const int error = WriteAndClose(fd, PidLine());
  if (error != 0) ::unlink(lockPath.c_str());
  return error;
}

// Creates the lock file for this process, complete from the first instant
// it is seen: written under a temporary name and linked into place. The
// errno of the failure (EEXIST: a lock file is there), or 0.
int CreateOwn(const std::string& lockPath) {
  const std::size_t slash = lockPath.rfind('/');
  std::string temporary = lockPath;
  temporary.insert(slash == std::string::npos ? 0 : slash + 1, ".");
  temporary += ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::fchmod(fd, 0644);  // readable by everyone, as other programs expect
  int error = WriteAndClose(fd, PidLine());
  if (error == 0 && ::link(temporary.c_str(), lockPath.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  if (error == EPERM || error == EOPNOTSUPP) return CreateInPlace(lockPath);
  return error;
}

}  // namespace

std::string LockFilePath(const std::string& devicePath) {
  const char* named = std::getenv("COMPORT_LOCK_DIR");  // NOLINT(concurrency-mt-unsafe): never changed
  const bool directoryNamed = named && *named;
  char* resolved = ::realpath(devicePath.c_str(), nullptr);
  const std::string device = resolved ? resolved : devicePath;
  std::free(resolved);
  if (!directoryNamed && IsPseudoTerminal(device)) return {};
  const std::size_t slash = device.rfind('/');
  const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
  return std::string(directoryNamed ? named : "/var/lock") + "/LCK.." + name;
}

DWORD ClaimLockFile(const std::string& lockPath, bool& created) {
  created = false;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const int error = CreateOwn(lockPath);
    if (error == 0) {
      created = true;
      return ERROR_SUCCESS;
    }
    if (error != EEXIST) return ERROR_SUCCESS;  // no writable lock directory: nothing to honour or mark
    const LockRead found = Read(lockPath);
    if (found.content.kind == Kind::Absent) continue;  // released meanwhile
    if (HeldBy(found)) return ERROR_SHARING_VIOLATION;
    // Stale. Another claimant may have replaced it since it was read: only
    // the file that was judged is removed.
    if (!StillTheSame(lockPath, found.info)) continue;
    if (::unlink(lockPath.c_str()) != 0) return ERROR_SUCCESS;  // not ours to remove: open without one
  }
  return ERROR_SHARING_VIOLATION;  // others kept claiming it all the while
}

void ReleaseLockFile(const std::string& lockPath) {
  if (lockPath.empty()) return;
  const LockRead found = Read(lockPath);
  if (found.content.kind == Kind::Pid && found.content.pid == ::getpid() &&
      StillTheSame(lockPath, found.info))
    ::unlink(lockPath.c_str());
}

}  // namespace win::posix

namespace win::detail {

LockFileContent ReadLockFile(const std::string& path) { return posix::Read(path).content; }

std::vector<std::string> LockDirectories() {
  std::vector<std::string> directories;
  const char* named = std::getenv("COMPORT_LOCK_DIR");  // NOLINT(concurrency-mt-unsafe): never changed
  if (named && *named) directories.emplace_back(named);
  directories.emplace_back("/run/lock");
  directories.emplace_back("/var/lock");
  return directories;
}

}  // namespace win::detail
