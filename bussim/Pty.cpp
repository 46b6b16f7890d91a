/*
 * Creates a pseudo-terminal set to raw 1200 bit/s and publishes its slave side through a symbolic
 * link, which Pty owns along with both descriptors. Open first clears the link path, removing only
 * a dangling link into /dev/pts/, then opens the master and the slave and creates the link; on a
 * failure it closes what it had opened and returns with error set. The destructor removes the link
 * only while it still points to this terminal, then closes both descriptors.
 */
#include "bussim/Pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace bussim {
namespace {

std::string SystemError(const std::string& what) {
  return what + ": " + std::generic_category().message(errno);
}

std::string ReadLink(const std::string& path) {
  char target[4096];
  // One byte is kept back, and readlink writes no NUL, so the length n bounds the string; a
  // failure yields empty text.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// A link left behind by a bussim that was killed points to a pseudo-terminal
// that is gone: replace it. Anything else at the path is someone's file or
// link (which must survive), or a running bussim's link.
bool ClearLinkPath(const std::string& path, std::string& error) {
  struct stat link {
  }, target{};
  // lstat failing is taken as the path being free.
  if (::lstat(path.c_str(), &link) != 0) return true;
  const std::string hint = "; remove it or choose another --link path";
  if (!S_ISLNK(link.st_mode)) {
    error = path + " already exists" + hint;
    return false;
  }
  const std::string points = ReadLink(path);
  if (points.rfind("/dev/pts/", 0) != 0) {
    error = path + " already exists as a link to " + points + ", not one to a pseudo-terminal" + hint;
    return false;
  }
  // stat follows the link: success means the pseudo-terminal still exists, so it belongs to a live
  // process.
  if (::stat(path.c_str(), &target) == 0) {
    error = path + " already exists and points to " + points + ", a pseudo-terminal in use" + hint;
    return false;
  }
  if (::unlink(path.c_str()) == 0) return true;
  error = SystemError("cannot replace the old link " + path);
  return false;
}

void MakeRaw(int fd) {
  termios t{};
  // On failure the terminal keeps its current settings.
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B1200);
  ::cfsetospeed(&t, B1200);
  ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

Pty Pty::Open(const std::string& linkPath, std::string& error) {
  Pty pty;
  if (!ClearLinkPath(linkPath, error)) return pty;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    error = SystemError("cannot create a pseudo-terminal");
    if (master >= 0) ::close(master);
    return pty;
  }
  char name[128];
  // ptsname_r writes the slave's name into the local buffer.
  const bool named = ::ptsname_r(master, name, sizeof name) == 0;
  const int terminal = named ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (terminal < 0) {
    error = SystemError("cannot open the pseudo-terminal");
    ::close(master);
    return pty;
  }
  MakeRaw(terminal);  // no echo, no line editing: bytes pass as they are
  if (::symlink(name, linkPath.c_str()) != 0) {
    error = SystemError("cannot create the link " + linkPath);
    ::close(terminal);
    ::close(master);
    return pty;
  }
  pty.master_ = master;
  pty.terminal_ = terminal;
  pty.terminalPath_ = name;
  pty.linkPath_ = linkPath;
  return pty;
}

// The source is left with -1 descriptors, so its destructor returns early and leaves the link
// alone.
Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      terminal_(std::exchange(other.terminal_, -1)),
      terminalPath_(std::move(other.terminalPath_)),
      linkPath_(std::move(other.linkPath_)) {}

void Pty::RemoveLink() {
  // The link is removed only if it still points to this terminal, so a link replaced at that path
  // since Open survives.
  if (!linkPath_.empty() && ReadLink(linkPath_) == terminalPath_) ::unlink(linkPath_.c_str());
  linkPath_.clear();
}

Pty::~Pty() {
  // A moved-from Pty holds no descriptors and touches neither the link nor any descriptor.
  if (master_ < 0) return;
  RemoveLink();
  ::close(terminal_);
  ::close(master_);
}

}  // namespace bussim
