#include "platform/oscalls/posix/LockFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace win::posix {
namespace {

// Linux's major numbers of pseudo-terminal slaves.
constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;

bool IsPseudoTerminal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned majorNumber = major(info.st_rdev);
  return majorNumber >= kFirstPtyMajor && majorNumber <= kLastPtyMajor;
}

// The process id a lock file names, in either format; nothing when unreadable.
std::optional<pid_t> OwnerOf(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof(int)) && !std::isdigit(static_cast<unsigned char>(text[0])) &&
      text[0] != ' ') {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? std::optional<pid_t>(binary) : std::nullopt;
  }
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool IsLive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Creates the lock file for this process; the errno of the failure, or 0.
int CreateOwn(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  if (written) return 0;
  ::unlink(lockPath.c_str());
  return EIO;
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
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int error = CreateOwn(lockPath);
    if (error == 0) {
      created = true;
      return ERROR_SUCCESS;
    }
    if (error != EEXIST) return ERROR_SUCCESS;  // no writable lock directory: nothing to honour or mark
    const std::optional<pid_t> owner = OwnerOf(lockPath);
    // This process already holds the port by its exclusive open when the file
    // is its own; an unreadable file or one of an ended process is stale.
    if (owner && *owner != ::getpid() && IsLive(*owner)) return ERROR_SHARING_VIOLATION;
    if (::unlink(lockPath.c_str()) != 0) return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

void ReleaseLockFile(const std::string& lockPath) {
  if (lockPath.empty()) return;
  const std::optional<pid_t> owner = OwnerOf(lockPath);
  if (owner && *owner == ::getpid()) ::unlink(lockPath.c_str());
}

}  // namespace win::posix
