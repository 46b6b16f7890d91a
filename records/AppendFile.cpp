#include "records/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace records {
namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

std::optional<std::string> AppendFile::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return ErrorText(errno);
  return std::nullopt;
}

std::optional<std::string> AppendFile::AppendDurably(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorText(errno);
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return ErrorText(errno);
  }
  return std::nullopt;
}

long long AppendFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

}  // namespace records
