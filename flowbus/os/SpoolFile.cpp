/*
 * Keeps a spool file under an exclusive flock on a companion ".lock" file; both descriptors stay
 * open for the object's life and close in the destructor. Appends go through whole_ and cut_:
 * whole_ marks the end of the last complete append, and after any failure the file is truncated
 * back to it before more is written. Replace and WriteWhole instead write a fresh file, sync it
 * and rename it over the target, so the old contents stay until the rename.
 */
#include "flowbus/os/SpoolFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "records/AppendFile.h"

namespace flowbus::os {
namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Whether the refusal is lasting is decided by records::PathIsWrong for the error number.
SpoolRefusal Refused(const std::string& why, int error) {
  return {why + ErrorText(error), records::PathIsWrong(error)};
}

// Loops over partial writes and retries on EINTR; an empty text writes nothing.
std::optional<std::string> WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorText(errno);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> Sync(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return ErrorText(errno);
  return std::nullopt;
}

}  // namespace

std::variant<SpoolFile, SpoolRefusal> SpoolFile::Open(const std::string& dir, const std::string& name) {
  // EEXIST is accepted even for a non-directory; the open below then fails and reports it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Refused("cannot make the directory '" + dir + "': ", errno);
  const std::string path = dir + "/" + name;
  // O_NOFOLLOW refuses a link at the lock's name; the lock file is left in place when the spool
  // closes.
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return Refused("cannot use '" + path + ".lock': ", errno);
  // LOCK_NB makes a second process fail at once with EWOULDBLOCK instead of waiting; that is
  // reported as lasting.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock);
    if (error == EWOULDBLOCK) return SpoolRefusal{"another flowbus uses '" + path + "'", true};
    return Refused("cannot lock '" + path + ".lock': ", error);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ::close(lock);
    return Refused("cannot use '" + path + "': ", error);
  }
  struct stat st {};
  // fstat on the descriptor checks the very file kept open, so a FIFO or device under that name is
  // refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ::close(lock);
    return SpoolRefusal{"cannot use '" + path + "': not a plain file", true};
  }
  // whole_ starts at the current length, taking what is already there as complete.
  return SpoolFile(dir, path, fd, lock, st.st_size);
}

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_ >= 0) ::close(lock_);
}

// The moved-from object gets -1 for both descriptors, so its destructor closes nothing.
SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_(std::exchange(other.lock_, -1)),
      whole_(other.whole_),
      cut_(other.cut_) {}

// pread at explicit offsets from 0 leaves the descriptor's append position alone; it reads until
// end of file.
std::optional<std::string> SpoolFile::ReadAll(std::string& into) const {
  into.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorText(errno);
    if (n == 0) return std::nullopt;
    into.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::optional<std::string> SpoolFile::Append(const std::string& text, bool durably) {
  // Appending after a cut line would glue the next line to it.
  if (cut_) {
    // A pending cut is retried first; while it fails, nothing is appended.
    if (auto why = CutBack(whole_)) return "a line cut part-way cannot be cut off (" + *why + ")";
  }
  std::optional<std::string> why = WriteAll(fd_, text);
  if (!why && durably) why = Sync(fd_);
  if (!why) {
    // E.g. whole_ 100 and a 20-byte text give 120.
    whole_ += static_cast<long long>(text.size());
    return std::nullopt;
  }
  // Part of it may be in the file, and a text whose sync failed does not count.
  CutBack(whole_);  // when this fails, cut_ stays set and the next append tries again
  return why;
}

// whole_ and cut_ are set before truncating, so a failed truncate leaves the cut pending; e.g.
// whole_ 120 with 7 stray bytes cuts the file back to 120.
std::optional<std::string> SpoolFile::CutBack(long long size) {
  whole_ = size;
  cut_ = true;
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return ErrorText(errno);
  cut_ = false;
  return std::nullopt;
}

std::optional<std::string> SpoolFile::Replace(const std::string& text) {
  const std::string next = path_ + ".new";
  ::unlink(next.c_str());  // left by a cut replacement; a link planted there is removed, not followed
  // O_EXCL after the unlink ensures the new file is one this call created.
  const int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorText(errno);
  std::optional<std::string> why = WriteAll(fd, text);
  if (!why) why = Sync(fd);
  // The rename swaps the file in one step; on failure the temporary name is removed and the old
  // file and descriptor stay in use.
  if (!why && ::rename(next.c_str(), path_.c_str()) != 0) why = ErrorText(errno);
  if (why) {
    ::close(fd);
    ::unlink(next.c_str());
    return why;
  }
  // The renamed file is kept open for appending; the directory entry reaches the disk too.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_APPEND);
  ::close(std::exchange(fd_, fd));
  // The replaced file is complete, so no cut is pending.
  whole_ = static_cast<long long>(text.size());
  cut_ = false;
  // The directory is synced so the rename itself survives a power cut; if it cannot be opened this
  // step is skipped.
  const int directory = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return std::nullopt;
}

std::optional<std::string> WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp creates the file 0600, hence the fchmod to 0644 below.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // a name of its own: two writers do not meet
  if (fd < 0) return ErrorText(errno);
  std::optional<std::string> why = WriteAll(fd, text);
  if (!why && ::fchmod(fd, 0644) != 0) why = ErrorText(errno);
  if (!why) why = Sync(fd);
  ::close(fd);
  // rename replaces whatever entry sits at `path`, a link included.
  if (!why && ::rename(temporary.c_str(), path.c_str()) != 0) why = ErrorText(errno);
  if (why) ::unlink(temporary.c_str());
  return why;
}

}  // namespace flowbus::os
