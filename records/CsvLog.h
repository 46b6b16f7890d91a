#pragma once
// A CSV record file (as `flowbus watch --csv` keeps it): one row per reading
// appended to a file that is never truncated, the header only in a new file
// (created exclusively, its directory synced), each row on the disk before
// Append returns. Rows the file does not take stay queued in order and go
// out with the next append or Flush: the bytes that reached the file are
// counted, so a row cut part-way is completed, never written twice, and a
// failed sync is retried without writing anything again. A file begun before
// the reason column is appended to in its own columns.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "records/AppendFile.h"
#include "records/Reading.h"

namespace records {

class CsvLog {
 public:
  // The log, or why the file cannot be used (not writable, not a regular
  // file, or it holds other columns than these).
  static std::variant<std::unique_ptr<CsvLog>, std::string> Open(const std::string& path, bool raw,
                                                                 const FileCalls& calls = SystemFileCalls());
  // As Open, saying whether the refusal lasts: a file of other columns or a
  // path that names no file does; a folder, permission or disk that may yet
  // come right does not.
  static std::variant<std::unique_ptr<CsvLog>, OpenRefusal> TryOpen(
      const std::string& path, bool raw, const FileCalls& calls = SystemFileCalls());
  ~CsvLog();  // Close()
  CsvLog(const CsvLog&) = delete;
  CsvLog& operator=(const CsvLog&) = delete;

  // Queues the row and writes what is queued: nothing when all of it is on
  // the disk, else why not.
  std::optional<std::string> Append(const Reading& reading);
  // Writes what is queued.
  std::optional<std::string> Flush();
  // Rows not known to be on the disk: queued, or written but not synced.
  std::size_t Unwritten() const { return rows_.size() + unsynced_; }
  // A last Flush; a row still cut part-way is then cut off, so the file
  // ends with a whole row (it stays counted as unwritten).
  void Close();
  const std::string& Path() const { return path_; }
  // Whether the path still names the file written to.
  bool StillAtPath() const { return file_.StillAtPath(); }

 private:
  CsvLog(AppendFile file, std::string path, bool raw, bool needsNewline)
      : file_(std::move(file)), path_(std::move(path)), raw_(raw), needsNewline_(needsNewline) {}

  AppendFile file_;
  std::string path_;
  bool raw_;
  bool reason_ = true;            // the file has the reason column (one begun before it has not)
  bool needsNewline_;             // the file ends in the middle of a line not ours
  std::deque<std::string> rows_;  // each with its line end; the first may be partly written
  std::size_t partial_ = 0;       // bytes of rows_.front() in the file
  long long rowStart_ = -1;       // where rows_.front() begins in the file, while partial_ > 0
  std::size_t unsynced_ = 0;      // rows written whose sync failed
  bool syncOwed_ = false;
};

}  // namespace records
