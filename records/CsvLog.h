#pragma once
// A CSV record file (as `flowbus watch --csv` keeps it): one row per reading
// appended to a file that is never truncated but for its own rows not yet on
// the disk, the header only in a new file (created exclusively, its directory
// synced), each row on the disk before Append returns. Rows stay queued, in
// order, until a sync after them succeeds; when a write or a sync fails, the
// rows written since the last good sync are cut off and go out whole with the
// next append or Flush, so a row is never written twice and the file never
// ends in a cut row. A file begun before the reason column is appended to in
// its own columns.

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
  static std::variant<std::unique_ptr<CsvLog>, FileProblem> Open(const std::string& path, bool raw,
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
  std::optional<FileProblem> Append(const Reading& reading);
  // Writes what is queued.
  std::optional<FileProblem> Flush();
  // Rows not known to be on the disk: queued, or written but not synced.
  std::size_t Unwritten() const { return rows_.size(); }
  // A last Flush; what it cannot write stays counted as unwritten.
  void Close();
  // Gives up the rows not on the disk: they are no longer written, not even
  // by the destructor's Close (a writer that has already counted them lost).
  void Forget() {
    rows_.clear();
    needsNewline_ = false;
  }
  const std::string& Path() const { return path_; }
  // Whether the path still names the file written to.
  bool StillAtPath() const { return file_.StillAtPath(); }

 private:
  CsvLog(AppendFile file, std::string path, bool raw, bool needsNewline, long long size)
      : file_(std::move(file)),
        path_(std::move(path)),
        raw_(raw),
        needsNewline_(needsNewline),
        synced_(size) {}
  std::optional<FileProblem> CutBack();

  AppendFile file_;
  std::string path_;
  bool raw_;
  bool reason_ = true;            // the file has the reason column (one begun before it has not)
  bool needsNewline_;             // the file ends in the middle of a line not ours
  std::deque<std::string> rows_;  // not yet synced, each with its line end
  long long synced_;              // the file's length at the last good sync
  std::size_t written_ = 0;       // bytes after synced_ written since (the line end, then rows_)
  bool cutOwed_ = false;          // those bytes must be cut off before anything is written
};

}  // namespace records
