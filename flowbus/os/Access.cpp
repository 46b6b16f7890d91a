/*
 * Explains, from the user and group databases and from stat and access, why this process may or
 * may not open a device, and lists the program names of running processes. ExamineAccess stats the
 * path once, then fills in names, the groups the process holds now and the membership the group
 * database lists; the last two can disagree. Any lookup that fails falls back to the id printed as
 * a number.
 */
#include "flowbus/os/Access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace flowbus::os {
namespace {

// getpwuid_r writes into a fixed 16 KiB buffer; no entry, or an entry too big for the buffer,
// gives the number as text, e.g. uid 1001 gives "1001".
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;
};

// gr_mem points into `buffer`, which is freed on return, so each member is copied into a string
// first; an unknown gid gives its number and no members.
GroupEntry GroupOf(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {std::to_string(gid), {}};
  GroupEntry g{found->gr_name, {}};
  for (char** m = found->gr_mem; m && *m; ++m) g.members.emplace_back(*m);
  return g;
}

// The user's primary group, from the user database.
gid_t PrimaryGroup(uid_t uid) {
  // A user missing from the database falls back to the process's real group id.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_gid;
  return getgid();
}

// The effective group is checked apart from the list that getgroups returns; only the first `got`
// entries are searched, in case the second call returns fewer.
bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// E.g. a character device with mode 020660 gives "crw-rw----"; any type other than a character
// device or a directory prints '-'.
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) text += (mode & (0400 >> i)) != 0 ? letters[i] : '-';
  return text;
}

}  // namespace

// The user fields are filled before stat, so a missing path still reports who asked; stat follows
// links to the device.
DeviceAccess ExamineAccess(const std::string& path) {
  DeviceAccess a;
  a.isRoot = geteuid() == 0;
  a.user = UserName(geteuid());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return a;
  a.exists = true;
  // access() judges by the real user and groups, while isRoot and user come from the effective id.
  a.mayReadWrite = ::access(path.c_str(), R_OK | W_OK) == 0;
  a.mode = ModeText(info.st_mode);
  a.owner = UserName(info.st_uid);
  const GroupEntry g = GroupOf(info.st_gid);
  a.group = g.name;
  // Read alone, or write alone, is not enough.
  a.groupGrants = (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
  a.inGroupNow = ProcessHasGroup(info.st_gid);
  // Listed either as the user's primary group or by name among the members.
  a.inGroupListed = PrimaryGroup(geteuid()) == info.st_gid ||
                    std::find(g.members.begin(), g.members.end(), a.user) != g.members.end();
  return a;
}

// An unreadable procRoot gives an empty set.
std::set<std::string> RunningPrograms(const std::string& procRoot) {
  std::set<std::string> names;
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): one stream, one thread
    const std::string name = entry->d_name;
    // Only all-digit entries are processes; names such as "self" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string path = procRoot;
    path.append("/").append(name).append("/comm");
    std::ifstream comm(path);
    std::string program;
    // A process that ended after readdir has no comm left to read and is skipped; equal names
    // collapse into one.
    if (std::getline(comm, program) && !program.empty()) names.insert(program);
  }
  ::closedir(dir);
  return names;
}

}  // namespace flowbus::os
