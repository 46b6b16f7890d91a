#pragma once
// Reads record files (the CSV that `flowbus watch` and the poller append to)
// into one track per meter. Files of a monthly or daily pattern load
// together; each meter's readings end up in time order.
//
// A file must start with one of the headers the writers used (with or
// without `reason`, with or without `raw`; a byte-order mark is allowed) and
// every row must fit it: anything else is refused, naming the file and the
// line. Empty lines are skipped, and so is a last line without its line end
// that does not fit (a write cut short).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Track.h"

namespace records {

struct LoadedRecord {
  Tracks tracks;
  std::int64_t rows = 0;
  std::optional<std::string> error;  // why nothing was loaded
};

// Called now and then with the bytes read so far of all the files; returning
// false cancels the load (the result's error is then kLoadCancelled).
using LoadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
inline constexpr char kLoadCancelled[] = "cancelled";

LoadedRecord LoadRecord(const std::vector<std::string>& paths, const LoadProgress& progress = {});

// The rows of one file, given in pieces of any size.
class RecordParser {
 public:
  // `name` stands for the file in errors; readings are appended to `into`.
  RecordParser(std::string name, Tracks& into);

  // False once a line did not fit; Error() says which and why.
  bool Feed(std::string_view text);
  bool Finish();  // the end of the file
  // Makes room in the tracks for the rest of a file of `bytesInFile` after
  // its first `bytesSeen` bytes were fed, by the rows they held.
  void Reserve(std::int64_t bytesSeen, std::int64_t bytesInFile);
  const std::optional<std::string>& Error() const { return error_; }
  std::int64_t Rows() const { return rows_; }

 private:
  bool Line(std::string_view line, bool complete);
  bool Header(std::string_view line);
  std::optional<std::string> Row(std::string_view line);
  bool Fail(const std::string& why);

  std::string name_;
  Tracks& into_;
  std::array<Track*, 256> byAddress_{};
  std::string pending_;  // a line not yet ended
  std::int64_t lineNumber_ = 0;
  std::int64_t rows_ = 0;
  std::size_t fieldCount_ = 0;  // 0 until the header was read
  std::optional<std::string> error_;
};

}  // namespace records
