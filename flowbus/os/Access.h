#pragma once
// What the system says about this process's access to a device and about the
// processes running: the POSIX side of `flowbus doctor`.

#include <set>
#include <string>

namespace flowbus::os {

struct DeviceAccess {
  bool exists = false;
  bool mayReadWrite = false;  // for this process, as it runs now
  bool isRoot = false;
  std::string mode{};            // "crw-rw----"
  std::string owner{}, group{};  // names, or numbers when unnamed
  bool groupGrants = false;      // the group may read and write the device
  bool inGroupNow = false;       // this process has the group (this login)
  bool inGroupListed = false;    // the user is a member in the group database
  std::string user{};
};

// `path` followed to the device.
DeviceAccess ExamineAccess(const std::string& path);

// The names (comm) of the processes under `procRoot`.
std::set<std::string> RunningPrograms(const std::string& procRoot = "/proc");

}  // namespace flowbus::os
