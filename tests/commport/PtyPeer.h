#pragma once
// The far end of a pseudo-terminal for real-path tests: the port under test
// opens the terminal side as COM<n> (through COMPORT_COM<n>), the test reads
// and writes the master side here. Test-only POSIX code.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace commport_test {

class PtyPeer {
 public:
  explicit PtyPeer(int comNumber) : variable_("COMPORT_COM" + std::to_string(comNumber)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string terminal = ptsname(master_);
    // Held open so the terminal keeps its settings between the port's opens.
    hold_ = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    setenv(variable_.c_str(), terminal.c_str(), 1);
  }
  ~PtyPeer() {
    unsetenv(variable_.c_str());
    HangUp();
    if (hold_ >= 0) close(hold_);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool Ok() const { return master_ >= 0 && hold_ >= 0; }

  // The far end goes away: the terminal side sees a hang-up.
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Writes every byte, waiting while the terminal's buffer is full; false
  // when the other side stops taking bytes for 10 s.
  bool SendAll(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd fd{master_, POLLOUT, 0};
      if (poll(&fd, 1, 10000) <= 0) return false;
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0) continue;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads `count` bytes, or fewer when nothing arrives for 10 s.
  std::vector<std::uint8_t> Receive(std::size_t count) const {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10000) <= 0) break;
      std::uint8_t chunk[4096];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (n <= 0) continue;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

 private:
  std::string variable_;
  int master_ = -1;
  int hold_ = -1;
};

}  // namespace commport_test
