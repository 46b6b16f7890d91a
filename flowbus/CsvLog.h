#pragma once
// The CSV record of `watch --csv`: appends one row per reading to a file that
// is never truncated, writes the header only into an empty file, and has each
// row on the disk before it returns.

#include <memory>
#include <optional>
#include <string>

#include "flowbus/Arguments.h"
#include "flowbus/Reading.h"
#include "flowbus/os/System.h"

namespace flowbus {

class CsvLog {
 public:
  // The log, or why the file cannot be used (not writable, or it holds
  // other columns than these).
  static Parsed<std::unique_ptr<CsvLog>> Open(const std::string& path, bool raw);

  // Nothing on success; else why the row did not reach the disk. Rows that did
  // not are kept and written before the next one.
  std::optional<std::string> Append(const Reading& reading);

 private:
  CsvLog(os::AppendFile file, bool raw, bool needsNewline)
      : file_(std::move(file)), raw_(raw), needsNewline_(needsNewline) {}

  os::AppendFile file_;
  bool raw_;
  bool needsNewline_;  // the file ended in the middle of a line
  std::string unwritten_;
};

}  // namespace flowbus
