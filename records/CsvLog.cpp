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

std::variant<std::unique_ptr<CsvLog>, FileProblem> CsvLog::Open(const std::string& path, bool raw,
                                                                const FileCalls& calls) {
  auto opened = TryOpen(path, raw, calls);
  if (auto* refused = std::get_if<OpenRefusal>(&opened)) return refused->why;
  return std::move(std::get<std::unique_ptr<CsvLog>>(opened));
}

std::variant<std::unique_ptr<CsvLog>, OpenRefusal> CsvLog::TryOpen(const std::string& path, bool raw,
                                                                   const FileCalls& calls) {
  AppendFile file(calls);
  const auto cannot = [&path](FileProblem why) {
    why.path = path;
    return why;
  };
  if (auto refused = file.Open(path)) return OpenRefusal{cannot(refused->why), refused->lasting};
  const long long size = file.Size();
  if (file.Created() || size == 0) {
    const std::string newHeader = CsvHeader(raw) + "\n";
    auto written = file.AppendDurably(newHeader);
    if (!written && file.Created()) written = file.SyncDirectory();
    if (written) {
      file.RemoveCreated();
      return OpenRefusal{cannot(*written), false};
    }
    const auto synced = static_cast<long long>(newHeader.size());
    return std::unique_ptr<CsvLog>(new CsvLog(std::move(file), path, raw, false, synced));
  }
  // A file that has bytes but yields none fails to read: no sign of other columns.
  if (file.Read(0, 1).empty())
    return OpenRefusal{FileProblem{.kind = FileProblem::Kind::kUnreadable, .path = path}, false};
  // A file begun before the reason column keeps its columns.
  const std::string header = FirstLine(file);
  const bool reason = header == CsvHeader(raw, true);
  if (!reason && header != CsvHeader(raw, false))
    return OpenRefusal{FileProblem{.kind = FileProblem::Kind::kOtherColumns, .path = path, .raw = raw}, true};
  const bool needsNewline = file.Read(size - 1, 1) != "\n";
  auto log = std::unique_ptr<CsvLog>(new CsvLog(std::move(file), path, raw, needsNewline, size));
  log->reason_ = reason;
  return log;
}

CsvLog::~CsvLog() { Close(); }

std::optional<FileProblem> CsvLog::Append(const Reading& reading) {
  rows_.push_back(CsvRow(reading, raw_, reason_) + "\n");
  return Flush();
}

std::optional<FileProblem> CsvLog::Flush() {
  if (cutOwed_) {
    if (auto why = CutBack()) {
      why->cutOwed = true;
      return why;
    }
  }
  std::string text = needsNewline_ ? "\n" : "";
  for (const std::string& row : rows_) text += row;
  if (text.empty()) return std::nullopt;
  const AppendFile::Written written = file_.Append(text);
  written_ = written.bytes;
  if (written.error) {
    CutBack();
    return written.error;
  }
  if (auto why = file_.Sync()) {
    CutBack();
    return why;
  }
  synced_ += static_cast<long long>(written_);
  written_ = 0;
  needsNewline_ = false;
  rows_.clear();
  return std::nullopt;
}

// After a failed sync the kernel may have dropped the pages it could not
// write, and it reports that to this descriptor only once: a second fsync
// returns 0 with the rows still lost. Reading them back would only show the
// page cache. So what was written since the last good sync is cut off and
// written again, which the next sync then truly covers. A write cut part-way
// goes the same way, so the file never keeps a cut row. When the cut fails,
// nothing is written until it succeeds.
std::optional<FileProblem> CsvLog::CutBack() {
  cutOwed_ = written_ > 0;
  if (!cutOwed_) return std::nullopt;
  if (auto why = file_.CutTo(synced_, synced_ + static_cast<long long>(written_))) return why;
  cutOwed_ = false;
  written_ = 0;
  return std::nullopt;
}

void CsvLog::Close() { Flush(); }

}  // namespace records
