#include "records/CsvLog.h"

#include <fstream>

#include "records/CsvFormat.h"

namespace records {

std::variant<std::unique_ptr<CsvLog>, std::string> CsvLog::Open(const std::string& path, bool raw) {
  AppendFile file;
  if (auto why = file.Open(path)) return "cannot write the CSV file '" + path + "': " + *why;
  const long long size = file.Size();
  bool needsNewline = false;
  if (size > 0) {
    std::ifstream existing(path, std::ios::binary);
    std::string firstLine;
    std::getline(existing, firstLine);
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    if (firstLine != CsvHeader(raw))
      return "the CSV file '" + path + "' has other columns than flowbus writes" +
             (raw ? " with --raw" : " without --raw") + "; give another file";
    existing.seekg(size - 1);
    needsNewline = existing.get() != '\n';
  }
  auto log = std::unique_ptr<CsvLog>(new CsvLog(std::move(file), raw, needsNewline));
  if (size == 0) {
    if (auto why = log->file_.AppendDurably(CsvHeader(raw) + "\n"))
      return "cannot write the CSV file '" + path + "': " + *why;
  }
  return log;
}

std::optional<std::string> CsvLog::Append(const Reading& reading) {
  unwritten_ += CsvRow(reading, raw_);
  unwritten_ += '\n';
  std::string text;
  if (needsNewline_) text += '\n';
  text += unwritten_;
  auto why = file_.AppendDurably(text);
  // A failed write may have left part of a row: the next attempt starts on a new line.
  needsNewline_ = why.has_value();
  if (!why) unwritten_.clear();
  return why;
}

}  // namespace records
