#include "records/CsvLog.h"

#include "records/CsvFormat.h"

namespace records {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // a spreadsheet's UTF-8 mark
constexpr std::size_t kLongestHeader = 4096;

std::string FirstLine(const AppendFile& file) {
  std::string head = file.Read(0, kLongestHeader);
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.pop_back();
  if (head.starts_with(kByteOrderMark)) head.erase(0, kByteOrderMark.size());
  return head;
}

}  // namespace

std::variant<std::unique_ptr<CsvLog>, std::string> CsvLog::Open(const std::string& path, bool raw,
                                                                const FileCalls& calls) {
  auto opened = TryOpen(path, raw, calls);
  if (auto* refused = std::get_if<OpenRefusal>(&opened)) return refused->why;
  return std::move(std::get<std::unique_ptr<CsvLog>>(opened));
}

std::variant<std::unique_ptr<CsvLog>, OpenRefusal> CsvLog::TryOpen(const std::string& path, bool raw,
                                                                   const FileCalls& calls) {
  AppendFile file(calls);
  const std::string cannot = "cannot write the CSV file '" + path + "': ";
  if (auto refused = file.Open(path)) return OpenRefusal{cannot + refused->why, refused->lasting};
  const long long size = file.Size();
  if (file.Created() || size == 0) {
    auto written = file.AppendDurably(CsvHeader(raw) + "\n");
    if (!written && file.Created()) written = file.SyncDirectory();
    if (written) {
      file.RemoveCreated();
      return OpenRefusal{cannot + *written, false};
    }
    return std::unique_ptr<CsvLog>(new CsvLog(std::move(file), path, raw, false));
  }
  // A file that has bytes but yields none fails to read: no sign of other columns.
  if (file.Read(0, 1).empty()) return OpenRefusal{"cannot read the CSV file '" + path + "'", false};
  // A file begun before the reason column keeps its columns.
  const std::string header = FirstLine(file);
  const bool reason = header == CsvHeader(raw, true);
  if (!reason && header != CsvHeader(raw, false))
    return OpenRefusal{"the CSV file '" + path + "' has other columns than flowbus writes" +
                           (raw ? " with --raw" : " without --raw") + "; give another file",
                       true};
  const bool needsNewline = file.Read(size - 1, 1) != "\n";
  auto log = std::unique_ptr<CsvLog>(new CsvLog(std::move(file), path, raw, needsNewline));
  log->reason_ = reason;
  return log;
}

CsvLog::~CsvLog() { Close(); }

std::optional<std::string> CsvLog::Append(const Reading& reading) {
  rows_.push_back(CsvRow(reading, raw_, reason_) + "\n");
  return Flush();
}

std::optional<std::string> CsvLog::Flush() {
  std::string text = needsNewline_ ? "\n" : "";
  for (std::size_t i = 0; i < rows_.size(); ++i) text += i == 0 ? rows_[i].substr(partial_) : rows_[i];
  AppendFile::Written written;
  if (!text.empty()) {
    long long at = file_.Size();
    written = file_.Append(text);
    // Account for what reached the file, row by row.
    std::size_t left = written.bytes;
    if (needsNewline_ && left > 0) {
      needsNewline_ = false;
      --left;
      ++at;
    }
    if (left > 0 && partial_ > 0) at = rowStart_ + static_cast<long long>(partial_);
    while (left > 0) {
      if (partial_ == 0) rowStart_ = at;
      const std::size_t rest = rows_.front().size() - partial_;
      const std::size_t taken = std::min(left, rest);
      left -= taken;
      at += static_cast<long long>(taken);
      partial_ += taken;
      if (partial_ == rows_.front().size()) {
        rows_.pop_front();
        partial_ = 0;
        ++unsynced_;
      }
    }
    syncOwed_ = syncOwed_ || written.bytes > 0;
  }
  if (syncOwed_) {
    if (auto why = file_.Sync()) return written.error ? written.error : why;
    syncOwed_ = false;
    unsynced_ = 0;
  }
  return written.error;
}

void CsvLog::Close() {
  Flush();
  if (partial_ > 0 && file_.CutTo(rowStart_, rowStart_ + static_cast<long long>(partial_))) partial_ = 0;
}

}  // namespace records
