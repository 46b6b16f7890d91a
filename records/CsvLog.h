#pragma once
// A CSV record file (as `flowbus watch --csv` keeps it): appends one row per
// reading to a file that is never truncated, writes the header only into an
// empty file, and has each row on the disk before it returns.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "records/AppendFile.h"
#include "records/Reading.h"

namespace records {

class CsvLog {
 public:
  // The log, or why the file cannot be used (not writable, or it holds
  // other columns than these).
  static std::variant<std::unique_ptr<CsvLog>, std::string> Open(const std::string& path, bool raw);

  // Nothing on success; else why the row did not reach the disk. Rows that did
  // not are kept and written before the next one.
  std::optional<std::string> Append(const Reading& reading);

 private:
  CsvLog(AppendFile file, bool raw, bool needsNewline)
      : file_(std::move(file)), raw_(raw), needsNewline_(needsNewline) {}

  AppendFile file_;
  bool raw_;
  bool needsNewline_;  // the file ended in the middle of a line
  std::string unwritten_;
};

}  // namespace records
