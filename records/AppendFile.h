#pragma once
// A file the records append to, with each failure as plain words. The one
// part of records/ that includes POSIX headers.

#include <optional>
#include <string>

namespace records {

// A file opened for appending (created 0644 if missing), never truncated.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&&) = delete;

  // Nothing on success; else why it could not be opened.
  std::optional<std::string> Open(const std::string& path);
  // Writes all of `text`, then waits until it is on the disk.
  std::optional<std::string> AppendDurably(const std::string& text);
  long long Size() const;  // -1 when not known

 private:
  int fd_ = -1;
};

}  // namespace records
