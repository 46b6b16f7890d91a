#pragma once
// A raw pseudo-terminal for benchmarks: the master side for the benchmark's
// peer, the terminal side's path for the channel under test. The terminal
// side is held open, so that its settings survive the channel's opens and
// closes.

#include <string>

namespace bench {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Valid() const { return master_ >= 0 && hold_ >= 0; }
  int Master() const { return master_; }
  const std::string& TerminalPath() const { return terminalPath_; }

 private:
  int master_ = -1;
  int hold_ = -1;
  std::string terminalPath_;
};

}  // namespace bench
