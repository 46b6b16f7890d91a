#pragma once
// The four bus commands of flowbus over a bus link, each returning the exit
// code (one file each in flowbus/commands/). The link, the sleeps, the clock
// and the console come from outside, so tests run them over the simulated bus
// in virtual time.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "busproto/BusLink.h"
#include "flowbus/Notes.h"
#include "flowbus/Output.h"
#include "flowbus/Schedule.h"

namespace flowbus {

enum ExitCode : int {
  kExitOk = 0,          // every meter read, the search found some, the change confirmed
  kExitSomeFailed = 1,  // some meter did not answer, or the change was refused or not confirmed
  kExitUsage = 2,       // bad command line; nothing was sent
  kExitPortFailed = 3,  // the port could not be opened
  kExitIncomplete = 4,  // readings taken but not all of them reached the CSV file or the broker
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
  bool journal = false;  // notes on `err` carry the journal's priorities
};

// One note on the context's error stream: "flowbus: TEXT".
void Note(Context& context, Priority priority, const std::string& text);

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

// What one poll of `watch` came to.
struct PollSummary {
  WallTime began;
  int asked = 0, read = 0;
  bool portOpened = false;
  // Whether the clock was synchronised throughout the poll, so its readings'
  // times are right; nothing when that cannot be told.
  std::optional<bool> clockSynchronised = true;
};

struct WatchOptions {
  WatchOptions() = default;
  WatchOptions(std::vector<std::uint8_t> addresses_, std::chrono::seconds every_, Format format_, bool raw_,
               std::optional<long> rounds_, std::vector<ReadingSink*> sinks_)
      : addresses(std::move(addresses_)),
        every(every_),
        format(format_),
        raw(raw_),
        rounds(rounds_),
        sinks(std::move(sinks_)) {}

  std::vector<std::uint8_t> addresses;
  std::chrono::seconds every{600};
  Format format = Format::kTable;
  bool raw = false;
  std::optional<long> rounds;                         // stop after this many polls of all meters
  std::vector<ReadingSink*> sinks;                    // each reading goes to them before standard output
  std::optional<std::chrono::minutes> at;             // the time of day of the slots
  bool local = false;                                 // the slots' days in local time
  std::function<void()> pollStarted;                  // as each poll starts (the service's readiness)
  std::function<void(const PollSummary&)> afterPoll;  // after each poll (the service's status)
  std::function<void()> alive;                        // after each meter (the service's watchdog)
};
int RunWatch(Context& context, const WatchOptions& options);

}  // namespace flowbus
