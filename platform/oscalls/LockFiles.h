#pragma once
// What the serial lock files of other programs say about a port's holder,
// for telling the user who holds it. Read without blocking: a FIFO or
// anything else planted in a lock file's place is reported, never opened
// for good.

#include <string>
#include <vector>

namespace win::detail {

struct LockFileContent {
  enum class Kind {
    Absent,      // no such file
    Pid,         // a regular file that names a process
    NoPid,       // a regular file that names none (empty, garbled)
    NotAFile,    // not a regular file (FIFO, directory, device, link): it holds the port
    Unreadable,  // a regular file this user cannot read: it holds the port
  };
  Kind kind = Kind::Absent;
  long pid = 0;  // for Pid
};

LockFileContent ReadLockFile(const std::string& path);

// The directories where lock files are looked for: $COMPORT_LOCK_DIR when
// set, then the system's.
std::vector<std::string> LockDirectories();

}  // namespace win::detail
