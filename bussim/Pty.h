#pragma once
// The pseudo-terminal bussim serves on, reachable through a symbolic link.
// bussim keeps its own descriptor of the terminal side open, so the terminal
// and its settings stay valid while programs open and close it for every
// operation (with no opener the master side would report a hang-up).

#include <string>

namespace bussim {

class Pty {
 public:
  // Opens a raw pty and links `linkPath` to its terminal side. A link at
  // that path is replaced only when it is one that a bussim left behind (it
  // points to a pseudo-terminal that is gone); anything else is refused. On
  // failure returns an invalid Pty and sets `error`.
  static Pty Open(const std::string& linkPath, std::string& error);

  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&&) = delete;
  Pty(const Pty&) = delete;
  ~Pty();  // removes the link if it still points at this terminal
  // Removes the link now if it still points at this terminal.
  void RemoveLink();

  bool Valid() const { return master_ >= 0; }
  int Master() const { return master_; }
  const std::string& TerminalPath() const { return terminalPath_; }

 private:
  Pty() = default;

  int master_ = -1;
  int terminal_ = -1;  // held open: see above
  std::string terminalPath_;
  std::string linkPath_;
};

}  // namespace bussim
