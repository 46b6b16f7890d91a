#pragma once
// A file the records append to, with each failure as plain words. With
// Prefault, the part of records/ that includes POSIX headers.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// The two calls that can fail after the open, as write(2) and fsync(2) (-1
// with errno set on failure); tests replace them to inject faults.
struct FileCalls {
  std::function<long(int fd, const char* data, std::size_t size)> write;
  std::function<int(int fd)> sync;
};
const FileCalls& SystemFileCalls();

// Why a file could not be opened. `lasting` when the path itself is wrong (a
// directory, a device or a pipe there, a file where a folder belongs, a name
// too long or looping), which no retry mends; a missing folder (not mounted
// yet), a refused permission, a read-only or full or failing disk may mend.
struct OpenRefusal {
  std::string why;
  bool lasting = false;
};
// Whether an open's errno is one of those lasting failures.
bool PathIsWrong(int error);

// A regular file opened for appending, never truncated but for rows of its
// own that it cuts back (CutTo).
class AppendFile {
 public:
  explicit AppendFile(const FileCalls& calls = SystemFileCalls()) : calls_(calls) {}
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&&) = delete;

  // Opens an existing regular file, or creates a new one exclusively (0644);
  // anything else at the path (a pipe, a device, a directory) is refused
  // without blocking. Nothing on success; else why it could not be opened.
  std::optional<OpenRefusal> Open(const std::string& path);
  bool Created() const { return created_; }  // Open made the file
  // Syncs the directory the file was created in, so the new name survives a power cut.
  std::optional<std::string> SyncDirectory();
  // Removes the file Open created (when its first write failed).
  void RemoveCreated();

  struct Written {
    std::size_t bytes = 0;             // that reached the file
    std::optional<std::string> error;  // why not all of them did
  };
  // Writes as much of `text` as the file takes.
  Written Append(std::string_view text);
  // Waits until what was written is on the disk.
  std::optional<std::string> Sync();
  // Writes all of `text`, then waits until it is on the disk.
  std::optional<std::string> AppendDurably(const std::string& text);

  long long Size() const;  // -1 when not known
  // Whether the path still names this file (not moved, removed or replaced).
  bool StillAtPath() const;
  // Up to `count` bytes from `offset`.
  std::string Read(long long offset, std::size_t count) const;
  // Cuts the file back to `size`, when it is exactly `expected` long (so
  // nothing another writer appended is cut) or already cut, and syncs it.
  // Nothing when cut; else why not.
  std::optional<std::string> CutTo(long long size, long long expected);

 private:
  const FileCalls& calls_;
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

}  // namespace records
