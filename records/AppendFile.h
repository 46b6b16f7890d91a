#pragma once
// A file the records append to, with each failure as data (FileProblem) that
// each program words: flowbus in English (Describe), the windows in Russian.
// With Prefault, the part of records/ that includes POSIX headers.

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

// What went wrong with a record file.
struct FileProblem {
  enum class Kind {
    kSystem,          // a call failed: `error` is its errno
    kNotRegularFile,  // a directory, a device or a pipe at the path
    kNothingWritten,  // a write took no byte and gave no reason
    kChangedByOther,  // another program changed the file: rows to cut off are not cut
    kUnreadable,      // the file has bytes but yields none
    kOtherColumns,    // the file's header is not the one asked for (`raw`: with the raw column)
    kUnexpected,      // an exception of no known kind
  };
  Kind kind = Kind::kSystem;
  int error = 0;
  // At the open of a record file: `path` names it. Otherwise the file is known
  // to whoever writes it.
  std::string path{};
  bool raw = false;
  // Rows written before a failure could not be cut off to go again: nothing
  // is written until they are.
  bool cutOwed = false;

  friend bool operator==(const FileProblem&, const FileProblem&) = default;
};
// In English, as flowbus says it ("the CSV file 'x.csv' has other columns …",
// "No space left on device").
std::string Describe(const FileProblem& problem);

// Why a file could not be opened. `lasting` when the path itself is wrong (a
// directory, a device or a pipe there, a file where a folder belongs, a name
// too long or looping), which no retry mends; a missing folder (not mounted
// yet), a refused permission, a read-only or full or failing disk may mend.
struct OpenRefusal {
  FileProblem why;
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
  std::optional<FileProblem> SyncDirectory();
  // Removes the file Open created (when its first write failed).
  void RemoveCreated();

  struct Written {
    std::size_t bytes = 0;             // that reached the file
    std::optional<FileProblem> error;  // why not all of them did
  };
  // Writes as much of `text` as the file takes.
  Written Append(std::string_view text);
  // Waits until what was written is on the disk.
  std::optional<FileProblem> Sync();
  // Writes all of `text`, then waits until it is on the disk.
  std::optional<FileProblem> AppendDurably(const std::string& text);

  long long Size() const;  // -1 when not known
  // Whether the path still names this file (not moved, removed or replaced).
  bool StillAtPath() const;
  // Up to `count` bytes from `offset`.
  std::string Read(long long offset, std::size_t count) const;
  // Cuts the file back to `size`, when it is exactly `expected` long (so
  // nothing another writer appended is cut) or already cut, and syncs it.
  // Nothing when cut; else why not.
  std::optional<FileProblem> CutTo(long long size, long long expected);

 private:
  const FileCalls& calls_;
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

}  // namespace records
