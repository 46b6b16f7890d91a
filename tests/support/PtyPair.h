#pragma once
// A pseudo-terminal for real-path tests: the serial calls open its terminal
// side as COM<n> (through COMPORT_COM<n>, set while the object lives), the
// test plays the far end on the master side. The terminal side is held open
// too, so it keeps its settings between the port's opens and tests can look
// at its kernel settings. Test-only POSIX code.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class PtyPair {
 public:
  explicit PtyPair(int comNumber);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && terminal_ >= 0; }
  std::string ComName() const { return "\\\\.\\COM" + std::to_string(comNumber_); }
  const std::string& TerminalPath() const { return terminalPath_; }
  int Terminal() const { return terminal_; }  // the held descriptor of the terminal side

  // Writes every byte, waiting while the terminal's buffer is full; false
  // when the other side takes nothing for 10 s.
  bool SendAll(const std::vector<std::uint8_t>& bytes) const;
  // Reads up to `count` bytes; fewer when nothing arrives for 10 s.
  std::vector<std::uint8_t> Receive(std::size_t count) const;
  // The far end goes away: the terminal side sees a hang-up.
  void HangUp();

 private:
  std::string Variable() const { return "COMPORT_COM" + std::to_string(comNumber_); }

  int comNumber_;
  int master_ = -1;
  int terminal_ = -1;
  std::string terminalPath_;
};

}  // namespace test_support
