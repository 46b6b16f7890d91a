#pragma once
// A file in a state directory that one process at a time keeps: read whole at
// the start, appended to, and replaced whole (a new file beside it, on the
// disk, renamed over it) so that a power cut leaves the old or the new one.

#include <optional>
#include <string>
#include <variant>

namespace flowbus::os {

// Why a spool cannot be used. `lasting` when the path itself is wrong (a file
// where the directory goes, a link, a name too long) or another process keeps
// the directory: a fault of the configuration that no restart mends, unlike a
// folder not mounted yet or a disk that refuses writes for now.
struct SpoolRefusal {
  std::string why;
  bool lasting = false;
};

class SpoolFile {
 public:
  // Creates `dir` (0700) if it is missing and opens DIR/NAME (0600), refusing
  // a symbolic link, and a directory another process keeps (DIR/NAME.lock).
  static std::variant<SpoolFile, SpoolRefusal> Open(const std::string& dir, const std::string& name);
  ~SpoolFile();
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&&) = delete;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  std::optional<std::string> ReadAll(std::string& into) const;
  // Writes all of `text` at the end; with `durably`, waits until it is on the disk.
  // An append that fails (a full disk may take part of it) is cut back off, so
  // the next one starts a line of its own; while that cut fails, nothing more
  // is appended and each append tries the cut again first.
  std::optional<std::string> Append(const std::string& text, bool durably);
  // Cuts the file back to its first `size` bytes (a line left cut part-way
  // goes), and keeps it there until the cut succeeds.
  std::optional<std::string> CutBack(long long size);
  std::optional<std::string> Replace(const std::string& text);
  const std::string& Path() const { return path_; }

 private:
  SpoolFile(std::string dir, std::string path, int fd, int lock, long long size)
      : dir_(std::move(dir)), path_(std::move(path)), fd_(fd), lock_(lock), whole_(size) {}

  std::string dir_, path_;
  int fd_ = -1;
  int lock_ = -1;
  long long whole_ = 0;  // the file's length up to the end of its last whole append
  bool cut_ = false;     // bytes after whole_ wait to be cut off
};

// Writes `text` as the whole of `path` (0644) so that readers see the old
// file or the new one, never a part: a new file beside it, on the disk,
// renamed over it. A link at `path` is replaced, not followed.
std::optional<std::string> WriteWhole(const std::string& path, const std::string& text);

}  // namespace flowbus::os
