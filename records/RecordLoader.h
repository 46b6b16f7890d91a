#pragma once
// Reads record files (the CSV that `flowbus watch` and the poller append to)
// into one track per meter. Files of a monthly or daily pattern load
// together; each meter's readings end up in time order.
//
// A file must start with one of the headers the writers used (with or
// without `reason`, with or without `raw`; a byte-order mark is allowed):
// anything else is another format and refused, naming the file and the line.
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

// The lines of one file skipped as damaged.
struct DamagedLines {
  std::string file;
  std::int64_t count = 0;
  std::vector<std::int64_t> first;  // the numbers of the first kNamedLines of them
  std::string why;                  // what was wrong with the first
};
inline constexpr std::size_t kNamedLines = 5;

// "r.csv: 3 damaged lines skipped: 2, 417, 980 (line 2: …)": "…" follows the
// named lines when there are more.
std::string Describe(const DamagedLines& damaged);

struct LoadedRecord {
  Tracks tracks;
  std::int64_t rows = 0;
  std::vector<DamagedLines> damaged;  // one entry per file with damage, in the order given
  std::optional<std::string> error;   // why nothing was loaded
};

// Called now and then with the bytes read so far of all the files; returning
// false cancels the load (the result's error is then kLoadCancelled).
using LoadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
inline constexpr char kLoadCancelled[] = "cancelled";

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
  const std::optional<std::string>& Error() const { return error_; }
  std::int64_t Rows() const { return rows_; }
  const DamagedLines& Damaged() const { return damaged_; }

 private:
  void Keep(std::string_view part);
  bool EndPending();
  bool Line(std::string_view line, std::string_view damage);
  bool Header(std::string_view line, bool damaged);
  std::optional<std::string> Row(std::string_view line);
  void Damage(std::string_view why);
  bool Fail(const std::string& why);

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
  std::optional<std::string> error_;
};

}  // namespace records
