/*
 * Picks which copy of a secret file to read, says who besides its owner may read a file, and tries
 * an open to tell why it cannot be read. SecretPath keeps the configured base name but prefers a
 * regular file of that name in the credentials directory, unless that file is empty or holds only
 * "-".
 */
#include "flowbus/os/Secrets.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace flowbus::os {
namespace {

// Whether the file handed over is the unit's stand-in for none: empty, or "-".
bool StandsForNone(const std::string& path, off_t size) {
  // An empty file counts as none without opening it; more than two bytes cannot be "-" or "-\n".
  if (size == 0) return true;
  if (size > 2) return false;
  char text[2] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;  // unreadable: said when it is read
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  // Only "-" or "-\n" count; "--" or "-x" are real contents.
  return (n == 1 && text[0] == '-') || (n == 2 && text[0] == '-' && text[1] == '\n');
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

}  // namespace

std::string CredentialsDirectory() {
  // flowbus reads its environment and never changes it.
  const char* dir = ::getenv("CREDENTIALS_DIRECTORY");  // NOLINT(concurrency-mt-unsafe)
  return dir ? dir : "";
}

SecretFile SecretPath(const std::string& named, const std::string& credentialsDirectory) {
  const auto slash = named.find_last_of('/');
  const std::string base = slash == std::string::npos ? named : named.substr(slash + 1);
  // "/etc/flowbus/key" gives base "key"; a path ending in '/' gives an empty base and keeps
  // `named`.
  if (credentialsDirectory.empty() || base.empty() || base == "." || base == "..") return {named, false};
  const std::string handed = credentialsDirectory + "/" + base;
  struct stat st {};
  if (::stat(handed.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !StandsForNone(handed, st.st_size))
    return {handed, true};
  return {named, false};
}

std::optional<std::string> OtherReaders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & S_IROTH) != 0) return std::string("every user of this machine");
  // Others are checked first, so a file open to everyone is reported that way; the group bit is
  // ignored for gid 0.
  if ((st.st_mode & S_IRGRP) != 0 && st.st_gid != 0) return "the group '" + GroupName(st.st_gid) + "'";
  return std::nullopt;
}

std::optional<Unreadable> CheckReadable(const std::string& path) {
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // errno is saved before anything else can change it; EACCES or EPERM mark a refused
    // permission.
    return Unreadable{std::generic_category().message(error), error == EACCES || error == EPERM};
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace flowbus::os
