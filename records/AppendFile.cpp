/*
 * Opens a record file for appending and reports each failure as a FileProblem value rather than as
 * an exception. Open creates or reuses a regular file at the path. Append and Sync go through the
 * FileCalls they are given, so tests can make them fail. CutTo trims the file's own rows only when
 * the file has the size it expects. Describe and Reason turn a FileProblem into English text.
 */
#include "records/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace records {
namespace {

// Wraps an errno as a kSystem problem.
FileProblem ErrorText(int error) { return FileProblem{.kind = FileProblem::Kind::kSystem, .error = error}; }

std::string Reason(const FileProblem& problem) {
  using Kind = FileProblem::Kind;
  switch (problem.kind) {
    case Kind::kSystem:
      return std::generic_category().message(problem.error);
    case Kind::kNotRegularFile:
      return "not a regular file";
    case Kind::kNothingWritten:
      return "nothing written";
    case Kind::kChangedByOther:
      return "another program changed the file";
    case Kind::kUnreadable:
    // These two kinds carry a path and are worded whole in Describe, so they give no reason here.
    case Kind::kOtherColumns:
      break;
    case Kind::kUnexpected:
      return "unexpected failure";
  }
  return {};
}

// "a.csv" gives ".", "/a.csv" gives "/", and "logs/a.csv" gives "logs".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string Describe(const FileProblem& problem) {
  using Kind = FileProblem::Kind;
  if (problem.kind == Kind::kUnreadable) return "cannot read the CSV file '" + problem.path + "'";
  if (problem.kind == Kind::kOtherColumns)
    return "the CSV file '" + problem.path + "' has other columns than flowbus writes" +
           (problem.raw ? " with --raw" : " without --raw") + "; give another file";
  std::string why = Reason(problem);
  // The reason is wrapped by the cut note and then by the path. ENOSPC with cutOwed and path x.csv
  // gives "cannot write the CSV file 'x.csv': rows written before … (No space left on device)".
  if (problem.cutOwed) why = "rows written before a failure cannot be cut off to go again (" + why + ")";
  if (!problem.path.empty()) why = "cannot write the CSV file '" + problem.path + "': " + why;
  return why;
}

// Only these errnos mean the path itself is wrong. Others, such as EACCES or ENOENT, return false,
// because a later retry may succeed.
bool PathIsWrong(int error) {
  switch (error) {
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

const FileCalls& SystemFileCalls() {
  // AppendFile keeps a reference to the calls it is given; this static lasts until the program
  // ends.
  static const FileCalls calls{
      [](int fd, const char* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); },
      [](int fd) { return ::fsync(fd); }};
  return calls;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : calls_(other.calls_), fd_(other.fd_), path_(std::move(other.path_)), created_(other.created_) {
  // The moved-from file gives up its descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

std::optional<OpenRefusal> AppendFile::Open(const std::string& path) {
  path_ = path;
  // Without blocking: a pipe or a device at the path must not hold the program up.
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // At most three tries: open an existing file, and if it is missing, create it exclusively. When
  // another program creates it between those two calls, EEXIST loops back to open the existing
  // file.
  for (int tries = 0; tries < 3 && fd_ < 0; ++tries) {
    fd_ = ::open(path.c_str(), kFlags);
    if (fd_ >= 0 || errno != ENOENT) break;
    fd_ = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    // Set only when O_EXCL made the file, so RemoveCreated removes no file that this object did
    // not create.
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno != EEXIST) break;  // EEXIST: another program made it just now
  }
  if (fd_ < 0) return OpenRefusal{ErrorText(errno), PathIsWrong(errno)};
  struct stat st {};
  // A failing fstat is refused the same way as a file that is not regular.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return OpenRefusal{FileProblem{.kind = FileProblem::Kind::kNotRegularFile}, true};
  }
  ::fcntl(fd_, F_SETFL, O_APPEND);
  return std::nullopt;
}

std::optional<FileProblem> AppendFile::SyncDirectory() {
  const int dir = ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ErrorText(errno);
  std::optional<FileProblem> why;
  if (::fsync(dir) != 0) why = ErrorText(errno);
  ::close(dir);
  return why;
}

void AppendFile::RemoveCreated() {
  // Only a file this object created is removed, and only once.
  if (!created_) return;
  ::unlink(path_.c_str());
  created_ = false;
}

AppendFile::Written AppendFile::Append(std::string_view text) {
  Written written;
  while (written.bytes < text.size()) {
    const long n = calls_.write(fd_, text.data() + written.bytes, text.size() - written.bytes);
    // An interrupted write is retried without counting any bytes.
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no byte ends the loop instead of retrying it forever.
    if (n <= 0) {
      written.error = n < 0 ? ErrorText(errno) : FileProblem{.kind = FileProblem::Kind::kNothingWritten};
      break;
    }
    written.bytes += static_cast<std::size_t>(n);
  }
  return written;
}

std::optional<FileProblem> AppendFile::Sync() {
  // Retried for as long as the sync is interrupted.
  while (calls_.sync(fd_) != 0) {
    if (errno != EINTR) return ErrorText(errno);
  }
  return std::nullopt;
}

std::optional<FileProblem> AppendFile::AppendDurably(const std::string& text) {
  // A short write returns its error without syncing.
  if (auto written = Append(text); written.error) return written.error;
  return Sync();
}

long long AppendFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool AppendFile::StillAtPath() const {
  struct stat named {};
  struct stat open {};
  // The same device and inode means the same file; a renamed or replaced file differs in one of
  // them.
  return fd_ >= 0 && ::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string AppendFile::Read(long long offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    // Stops at the end of the file, so the string may be shorter than count.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// If its rows took the file from 100 to 160 bytes, CutTo(100, 160) cuts it. It succeeds again when
// the file is already 100 bytes, and refuses at 170 because another writer appended.
std::optional<FileProblem> AppendFile::CutTo(long long size, long long expected) {
  const long long now = Size();
  if (now < 0) return ErrorText(errno);
  if (now != expected && now != size) return FileProblem{.kind = FileProblem::Kind::kChangedByOther};
  // ftruncate is retried when interrupted; the following Sync makes the cut reach the disk.
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return ErrorText(errno);
  return Sync();
}

}  // namespace records
