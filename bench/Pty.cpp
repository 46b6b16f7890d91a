/*
 * Opens a pseudo-terminal master, unlocks it, opens its terminal side and makes that side raw. A
 * failure while opening or unlocking leaves hold_ at -1, so Valid reports false.
 */
#include "bench/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

Pty::Pty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return;
  terminalPath_ = name;
  hold_ = ::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (hold_ < 0) return;
  termios raw{};
  ::tcgetattr(hold_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(hold_, TCSANOW, &raw);
}

Pty::~Pty() {
  if (hold_ >= 0) ::close(hold_);
  if (master_ >= 0) ::close(master_);
}

}  // namespace bench
