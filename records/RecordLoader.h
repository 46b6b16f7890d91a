#pragma once
// Reads record files (the CSV that `flowbus watch` and the poller append to)
// into one track per meter. Files of a monthly or daily pattern load
// together; each meter's readings end up in time order.
//
// A file must start with one of the headers the writers used (with or
// without `reason`, with or without `raw`; a byte-order mark is allowed):
// anything else is another format and refused, naming the file and the line.
// What did not fit is reported as data (RecordFault): each program words it,
// flowbus in English (Describe), the windows in Russian.
// A row that does not fit the header is damage (a write cut short by a power
// loss or a full disk, which the next start ends with a line end and writes
// after; a run of NUL bytes a file system left after a power loss): it is
// skipped and named, and the rest loads. Empty lines are skipped unnamed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Track.h"

namespace records {

enum class Fault {
  // A load that failed as a whole.
  kCannotOpen,   // the file does not open: `error`
  kReadFailed,   // reading failed part-way: `error`
  kNotAHeader,   // the first line names other columns: another format
  kCancelled,    // the progress callback asked to stop
  kOutOfMemory,  // the record does not fit in the memory
  kUnexpected,   // a loader ended in an exception of no known kind
  // A line skipped as damaged; before the header, kLongLine refuses the file
  // (no line ends: no text).
  kLongLine,       // longer than any line of a record
  kNulBytes,       // NUL bytes in it
  kOpenQuote,      // a quoted field is not closed
  kFieldCount,     // `found` fields where the header names `expected`
  kTooManyFields,  // more fields than any header names
  kBadTime,        // `text` is no time of the form 2026-12-12T20:30:00Z
  kBadAddress,     // `text` is no address from 0 to 255
  kNoState,        // the state is empty
  kNotANumber,     // `text` in `column` is no number
};

// What did not fit, and where.
struct RecordFault {
  Fault kind = Fault::kNotAHeader;
  std::string file{};     // as given; empty for a damaged line (DamagedLines names the file)
  std::int64_t line = 0;  // counted from 1; 0 when the fault is no line's
  std::size_t found = 0;  // kFieldCount
  std::size_t expected = 0;
  std::size_t column = 0;  // kNotANumber, counted from 1
  std::string text{};      // the field that did not fit
  int error = 0;           // the system's errno

  friend bool operator==(const RecordFault&, const RecordFault&) = default;
};

// In English, as flowbus says it: "r.csv, line 1: not the header of …",
// "r.csv: cannot be read: No such file or directory", "line 4: NUL bytes".
std::string Describe(const RecordFault& fault);

// The lines of one file skipped as damaged.
struct DamagedLines {
  std::string file;
  std::int64_t count = 0;
  std::vector<std::int64_t> first;  // the numbers of the first kNamedLines of them
  std::optional<RecordFault> why;   // what was wrong with the first
};
inline constexpr std::size_t kNamedLines = 5;

// "r.csv: 3 damaged lines skipped: 2, 417, 980 (line 2: …)": "…" follows the
// named lines when there are more.
std::string Describe(const DamagedLines& damaged);

struct LoadedRecord {
  Tracks tracks{};
  std::int64_t rows = 0;
  std::vector<DamagedLines> damaged{};  // one entry per file with damage, in the order given
  std::optional<RecordFault> error;     // why nothing was loaded
};

// Called now and then with the bytes read so far of all the files; returning
// false cancels the load (the result's error is then Fault::kCancelled).
using LoadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A record too large for the memory is refused (Fault::kOutOfMemory).
LoadedRecord LoadRecord(const std::vector<std::string>& paths, const LoadProgress& progress = {});

// The minute of the row read last, as text and as a number: the next rows
// often share it.
struct MinuteCache {
  std::array<char, 16> text{};  // "2026-12-12T20:30"
  std::int64_t minutes = 0;     // since the epoch
};

// The rows of one file, given in pieces of any size.
class RecordParser {
 public:
  // `name` stands for the file in errors; readings are appended to `into`.
  RecordParser(std::string name, Tracks& into);

  // False once the file was refused (not a record); Error() says which
  // line and why. Damaged rows are skipped and counted in Damaged().
  bool Feed(std::string_view text);
  bool Finish();  // the end of the file
  // Makes room in the tracks for the readings of `bytesLeft` more bytes (the
  // rest of this file and of the files after it), judged by the rows of the
  // `bytesSeen` bytes of this file fed so far. Room only grows, and by at
  // least half, so that files loaded one after another do not copy the
  // tracks once per file.
  void Reserve(std::int64_t bytesSeen, std::int64_t bytesLeft);
  const std::optional<RecordFault>& Error() const { return error_; }
  std::int64_t Rows() const { return rows_; }
  const DamagedLines& Damaged() const { return damaged_; }

 private:
  void Keep(std::string_view part);
  bool EndPending();
  bool Line(std::string_view line, std::optional<Fault> damage);
  bool Header(std::string_view line, bool damaged);
  std::optional<RecordFault> Row(std::string_view line);
  void Damage(RecordFault why);
  bool Fail(Fault kind, std::int64_t line);

  std::string name_;
  Tracks& into_;
  std::array<Track*, 256> byAddress_{};
  std::array<std::size_t, 256> sizeBefore_{};  // each track's readings from the files before
  std::string pending_;                        // a line not yet ended, without its NUL bytes
  bool pendingNul_ = false;                    // the pending line had NUL bytes
  bool pendingLong_ = false;                   // the pending line outgrew any row and was dropped
  std::int64_t lineNumber_ = 0;
  std::int64_t rows_ = 0;
  std::size_t fieldCount_ = 0;  // 0 until the header was read
  MinuteCache minute_;
  DamagedLines damaged_;
  std::optional<RecordFault> error_;
};

}  // namespace records
