#pragma once
// `watch --csv`: the readings to a CSV file, or with a strftime pattern
// ("site1-%Y-%m.csv") to one file a month or a day, each a CSV record of its
// own with its header. A reading goes to the file its time names (UTC, or
// local time with --local). Rows a file does not take, or readings for a file
// that does not open (also at the start: a folder not mounted yet, a disk
// read-only for now), stay queued and go out at the next poll or at the end;
// the notes say when a file stops taking rows (once) and when it takes them
// again.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "flowbus/Commands.h"
#include "records/CsvLog.h"

namespace flowbus {

// Nothing when `pattern` names files by date and time only; else why not.
std::optional<std::string> CsvPatternProblem(const std::string& pattern);
// The file name `pattern` gives for `time`.
std::string CsvFileName(const std::string& pattern, WallTime time, bool local);

class CsvRecord : public ReadingSink {
 public:
  using NoteSink = std::function<void(Priority, const std::string&)>;

  // The record, with the file for `now` opened (and so checked), or why it
  // can never be kept (a bad pattern, a file of other columns, a path that
  // names no file). A file that does not open for a reason that may pass is
  // noted and waited for.
  // Its files write through `calls` (tests: failures on demand).
  static std::variant<std::unique_ptr<CsvRecord>, std::string> Open(
      const std::string& pattern, bool raw, bool local, WallTime now, NoteSink note,
      const records::FileCalls& calls = records::SystemFileCalls());

  void Take(const Reading& reading) override;
  // Writes what is queued (after a poll that brought no reading).
  void Retry();
  // Writes what is queued, closes the files; the rows that never reached
  // their file.
  std::size_t Finish();
  std::size_t Unwritten() const;

 private:
  CsvRecord(std::string pattern, bool raw, bool local, NoteSink note, const records::FileCalls& calls)
      : pattern_(std::move(pattern)), raw_(raw), local_(local), note_(std::move(note)), calls_(calls) {}

  records::CsvLog* LogFor(const std::string& path);
  void FlushOthers(const std::string& path);
  void Failed(const std::string& path, const std::string& why);
  void NotOpened(const std::string& path, const std::string& why);
  void Recovered(const std::string& path);

  std::string pattern_;
  bool raw_, local_;
  NoteSink note_;
  const records::FileCalls& calls_;
  std::map<std::string, std::unique_ptr<records::CsvLog>>
      logs_;                                             // open files with rows still owed, and the current
  std::map<std::string, std::deque<Reading>> unopened_;  // readings for files that would not open
  std::map<std::string, std::string> failing_;           // files noted as failing, and why
};

}  // namespace flowbus
