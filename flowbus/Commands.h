#pragma once
// The four bus commands of flowbus over a bus link, each returning the exit
// code. The link, the sleeps, the clock and the console come from outside, so
// tests run them over the simulated bus in virtual time.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "busproto/BusLink.h"
#include "flowbus/Output.h"
#include "flowbus/Schedule.h"

namespace flowbus {

enum ExitCode : int {
  kExitOk = 0,          // every meter read, the search found some, the change confirmed
  kExitSomeFailed = 1,  // some meter did not answer, or the change was refused or not confirmed
  kExitUsage = 2,       // bad command line; nothing was sent
  kExitPortFailed = 3,  // the port could not be opened
};
inline int ExitForSignal(int signal) { return 128 + signal; }  // 130 for SIGINT, 143 for SIGTERM

struct Context {
  busproto::BusLink& link;
  busproto::Sleeper& sleeper;
  WatchClock& clock;
  std::ostream& out;
  std::ostream& err;
  int comNumber = 1;
  std::function<int()> stopSignal;           // the signal that asked for a stop, or 0
  std::function<std::string()> openFailure;  // why the last open failed, in plain words
  bool errIsTerminal = false;
  bool inIsTerminal = false;
  std::function<std::optional<std::string>()> readLine;  // a line typed, or nothing
  std::string decimalPoint = ".";                        // of the table
  bool quiet = false;
};

struct SearchOptions {
  std::uint8_t first = 0, last = 255;
  Format format = Format::kTable;
};
int RunSearch(Context& context, const SearchOptions& options);

struct ReadOptions {
  std::vector<std::uint8_t> addresses;
  Format format = Format::kTable;
  bool raw = false;
};
int RunRead(Context& context, const ReadOptions& options);

struct SetAddressOptions {
  std::uint8_t current = 0, next = 0;
  bool yes = false;  // no question asked
  Format format = Format::kTable;
};
int RunSetAddress(Context& context, const SetAddressOptions& options);

// Where `watch` sends each reading besides standard output.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  virtual void Take(const Reading& reading) = 0;
};

struct WatchOptions {
  std::vector<std::uint8_t> addresses;
  std::chrono::seconds every{600};
  Format format = Format::kTable;
  bool raw = false;
  std::optional<long> rounds;  // stop after this many polls of all meters
  std::vector<ReadingSink*> sinks;
};
int RunWatch(Context& context, const WatchOptions& options);

}  // namespace flowbus
