#pragma once
// A pseudo-terminal pair for tests: the test plays the far end on the master
// side while the serial calls open the slave through COMPORT_COM<n>.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class PtyPair {
 public:
  explicit PtyPair(int comNumber) : comNumber_(comNumber) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    // Kept open so that the tests can look at the slave's kernel settings.
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    setenv(Variable().c_str(), slavePath_.c_str(), 1);
  }
  ~PtyPair() {
    unsetenv(Variable().c_str());
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  std::string ComName() const { return "\\\\.\\COM" + std::to_string(comNumber_); }
  const std::string& SlavePath() const { return slavePath_; }
  int Slave() const { return slave_; }

  void Send(const std::vector<std::uint8_t>& bytes) const {
    [[maybe_unused]] const ssize_t n = write(master_, bytes.data(), bytes.size());
  }
  // Reads what the device sent, waiting for at most `count` bytes.
  std::vector<std::uint8_t> ReceiveUpTo(std::size_t count) const {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 5000) <= 0) break;
      std::uint8_t chunk[256];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  std::string Variable() const { return "COMPORT_COM" + std::to_string(comNumber_); }

  int comNumber_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
