#pragma once
// bussim for tests: the program in a child process, started with posix_spawn
// (a fork from a threaded, sanitized test process is not safe everywhere),
// its standard output and error collected; and a temporary directory holding
// a device file and the link bussim serves, named as COM1 while it lives.
// Test-only POSIX code.

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

inline constexpr int kBussimWaitMs = 20000;  // generous: the machine may be loaded

class Bussim {
 public:
  // Starts bussim with `arguments` (program name not included).
  explicit Bussim(std::vector<std::string> arguments);
  ~Bussim();  // Stop(SIGTERM)
  Bussim(const Bussim&) = delete;
  Bussim& operator=(const Bussim&) = delete;

  // Reads its messages until `text` shows up; false when it ends first or
  // nothing new comes for kBussimWaitMs.
  bool WaitFor(const std::string& text);
  // Waits until it says which addresses it serves.
  bool WaitUntilServing() { return WaitFor("addresses"); }
  // Sends `signal` (0: none) and waits for the end, killing it after
  // kBussimWaitMs. Its exit status, 128 + the signal when a signal ended it,
  // -1 when it was not running.
  int Stop(int signal = SIGTERM);
  // Stops reading its messages: its next message meets a pipe without reader.
  void CloseMessages();
  // Everything it printed so far.
  const std::string& Messages() const { return messages_; }

 private:
  bool ReadMessages(int timeoutMs);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string messages_;
};

// A temporary directory with the device file `devices` and the link bussim
// serves it on; COMPORT_COM1 names the link while the object lives.
class BusDirectory {
 public:
  explicit BusDirectory(const std::string& devices);
  ~BusDirectory();
  BusDirectory(const BusDirectory&) = delete;
  BusDirectory& operator=(const BusDirectory&) = delete;

  std::filesystem::path Link() const { return dir_ / "com1"; }
  std::filesystem::path Devices() const { return dir_ / "bus.txt"; }
  std::filesystem::path File(const std::string& name) const { return dir_ / name; }
  // bussim serving the device file on the link, with `more` arguments.
  std::unique_ptr<Bussim> Start(std::vector<std::string> more = {}) const;

 private:
  std::filesystem::path dir_;
};

// The whole contents of a text file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

}  // namespace test_support
