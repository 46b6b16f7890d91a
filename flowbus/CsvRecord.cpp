/*
 * Sends readings to CSV files whose names a strftime pattern makes from each reading's time, with
 * one open log per path in logs_. Take first lets other files flush rows they still owe and closes
 * those that are done. It then appends through LogFor, which opens a file on demand and replays
 * the readings that waited in unopened_ while the file would not open. Failed, NotOpened and
 * Recovered share failing_, so each trouble is noted once per reason and its end once. Retry and
 * Finish drain the same queues; Finish also closes every file and returns what never reached disk.
 */
#include "flowbus/CsvRecord.h"

#include <ctime>
#include <vector>

namespace flowbus {
namespace {

// The conversions of date and time a file name may take.
constexpr std::string_view kDateConversions = "YmdHMSjyGgVuwUWFTeCz%";

}  // namespace

std::optional<std::string> CsvPatternProblem(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // A '%' must be followed by one of kDateConversions; "%%" passes and both characters are
    // skipped. A trailing '%' fails and is reported as "%". "a-%q.csv" reports "%q".
    if (i + 1 == pattern.size() || kDateConversions.find(pattern[i + 1]) == std::string_view::npos)
      return "--csv: '" + pattern.substr(i, 2) + "' in '" + pattern +
             "' is not a date conversion; a file name takes %Y %m %d %H %M %S %j %y %G %g %V %u %w %U %W "
             "%F %T %e %C %z and %% for a '%'";
    ++i;
  }
  return std::nullopt;
}

std::string CsvFileName(const std::string& pattern, WallTime time, bool local) {
  // A pattern without '%' names one fixed file, and the calendar is not consulted.
  if (pattern.find('%') == std::string::npos) return pattern;
  const std::tm tm = Calendar(time, local);
  std::string name(pattern.size() * 4 + 64, '\0');
  // The buffer is four times the pattern plus 64 bytes. strftime returns 0 when its result does
  // not fit, and the name then comes out empty.
  name.resize(std::strftime(name.data(), name.size(), pattern.c_str(), &tm));
  return name;
}

std::variant<std::unique_ptr<CsvRecord>, std::string> CsvRecord::Open(const std::string& pattern, bool raw,
                                                                      bool local, WallTime now, NoteSink note,
                                                                      const records::FileCalls& calls) {
  if (auto problem = CsvPatternProblem(pattern)) return *problem;
  const std::string path = CsvFileName(pattern, now, local);
  // An empty name is refused here, at the start; later readings never get that far.
  if (path.empty()) return "--csv: the pattern '" + pattern + "' gives an empty file name";
  auto log = records::CsvLog::TryOpen(path, raw, calls);
  auto record = std::unique_ptr<CsvRecord>(new CsvRecord(pattern, raw, local, std::move(note), calls));
  if (auto* refused = std::get_if<records::OpenRefusal>(&log)) {
    // A refusal marked lasting fails the whole Open. Any other refusal is noted, and readings
    // queue until the file opens.
    if (refused->lasting) return records::Describe(refused->why);
    record->NotOpened(
        path, records::Describe(refused->why));  // its readings wait, as for any file that does not open
  } else {
    record->logs_[path] = std::move(std::get<std::unique_ptr<records::CsvLog>>(log));
  }
  return record;
}

void CsvRecord::Take(const Reading& reading) {
  // Each reading's own time chooses its file, so a reading taken just before midnight at a month's
  // end goes to the earlier month's file.
  const std::string path = CsvFileName(pattern_, reading.time, local_);
  FlushOthers(path);
  records::CsvLog* log = LogFor(path);
  // The reading waits under its path, to be replayed by the next LogFor, Retry or Finish for that
  // path.
  if (!log) {
    unopened_[path].push_back(reading);
    return;
  }
  // Append keeps a row it could not write and sends it before the next one, so only the note is
  // handled here.
  if (auto why = log->Append(reading))
    Failed(path, records::Describe(*why));
  else
    Recovered(path);
}

// Earlier files with rows owed get them first; those done are closed.
void CsvRecord::FlushOthers(const std::string& path) {
  // The paths are copied first because LogFor erases from unopened_, which would break a loop over
  // it.
  std::vector<std::string> waiting;
  for (const auto& entry : unopened_)
    if (entry.first != path) waiting.push_back(entry.first);
  for (const std::string& other : waiting) LogFor(other);
  for (auto it = logs_.begin(); it != logs_.end();) {
    if (it->first != path && it->second->Unwritten() > 0) {
      if (auto why = it->second->Flush())
        Failed(it->first, records::Describe(*why));
      else
        Recovered(it->first);
    }
    // Files other than the current one are closed once they owe nothing; the current file stays
    // open, and so does any file still owing rows.
    it = it->first != path && it->second->Unwritten() == 0 ? logs_.erase(it) : std::next(it);
  }
}

// The open log for `path`, opened now if need be with the readings that
// waited for it queued first; null when it does not open.
records::CsvLog* CsvRecord::LogFor(const std::string& path) {
  if (auto it = logs_.find(path); it != logs_.end()) {
    // A file moved away or removed (by hand, by a log rotation) is started anew
    // rather than written on where nobody finds the rows.
    if (it->second->Unwritten() > 0 || it->second->StillAtPath()) return it->second.get();
    logs_.erase(it);
    note_(Priority::kWarning, "the CSV file '" + path + "' was moved or removed; a new one is started");
  }
  auto opened = records::CsvLog::TryOpen(path, raw_, calls_);
  if (auto* refused = std::get_if<records::OpenRefusal>(&opened)) {
    NotOpened(path, records::Describe(refused->why));
    return nullptr;
  }
  // The raw pointer is taken before the unique_ptr moves into logs_.
  records::CsvLog* log = std::get<std::unique_ptr<records::CsvLog>>(opened).get();
  logs_[path] = std::move(std::get<std::unique_ptr<records::CsvLog>>(opened));
  if (auto waiting = unopened_.find(path); waiting != unopened_.end()) {
    std::optional<records::FileProblem> why;
    // Waiting readings go in arrival order; the queue can then be dropped, since the log itself
    // keeps any row it could not write.
    for (const Reading& r : waiting->second) why = log->Append(r);
    unopened_.erase(waiting);
    if (why)
      Failed(path, records::Describe(*why));
    else
      Recovered(path);
  }
  return log;
}

void CsvRecord::Failed(const std::string& path, const std::string& why) {
  // The same reason repeated is noted only once; a different reason for the same path is noted
  // again.
  if (failing_[path] == why) return;
  failing_[path] = why;
  note_(Priority::kError, "the CSV file '" + path + "' does not take rows: " + why +
                              "; they are kept and written at the next poll or at the end");
}

void CsvRecord::NotOpened(const std::string& path, const std::string& why) {
  if (failing_[path] == why) return;
  failing_[path] = why;
  note_(Priority::kError,
        why + "; its readings are kept and written once it opens (tried again after each poll)");
}

void CsvRecord::Recovered(const std::string& path) {
  // Info is given only when a failure had been noted for that path.
  if (failing_.erase(path) > 0)
    note_(Priority::kInfo, "the CSV file '" + path + "' takes rows again; the kept ones are written");
}

std::size_t CsvRecord::Unwritten() const {
  std::size_t count = 0;
  // Rows owed by open logs plus readings waiting for files that have not opened.
  for (const auto& [path, log] : logs_) count += log->Unwritten();
  for (const auto& [path, readings] : unopened_) count += readings.size();
  return count;
}

void CsvRecord::Retry() {
  std::vector<std::string> waiting;
  for (const auto& entry : unopened_) waiting.push_back(entry.first);
  // Opening waiting files first appends their queues, so the flush below also covers them.
  for (const std::string& path : waiting) LogFor(path);
  for (auto& [path, log] : logs_) {
    if (log->Unwritten() == 0) continue;
    if (auto why = log->Flush())
      Failed(path, records::Describe(*why));
    else
      Recovered(path);
  }
}

std::size_t CsvRecord::Finish() {
  std::vector<std::string> waiting;
  for (const auto& entry : unopened_) waiting.push_back(entry.first);
  for (const std::string& path : waiting) LogFor(path);
  // Every log is closed, and Unwritten then counts what still never reached its file.
  for (auto& entry : logs_) entry.second->Close();
  return Unwritten();
}

}  // namespace flowbus
