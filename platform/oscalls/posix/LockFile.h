#pragma once
// The lock files by which serial programs on Linux mark a port in use: a file
// "LCK..<device name>" in the lock directory that holds the owner's process
// id as ten ASCII digits and a newline (older programs wrote it as a binary
// int). A lock file of a live process keeps the port from opening; one whose
// process has ended is removed. The lock directory is $COMPORT_LOCK_DIR when
// set, else /var/lock; pseudo-terminals take part only when the variable
// names a directory, since the system's lock directory is for serial lines.

#include <string>

#include "platform/oscalls/Types.h"

namespace win::posix {

// The lock file of the device at `devicePath` (links resolved), or an empty
// string when the device takes no lock file.
std::string LockFilePath(const std::string& devicePath);

// Claims the lock file at `lockPath` for this process. ERROR_SUCCESS with
// `created` true when this process's lock file is now in place, or false
// when the lock directory is not writable (the port opens anyway);
// ERROR_SHARING_VIOLATION when another live process holds the lock.
DWORD ClaimLockFile(const std::string& lockPath, bool& created);

// Removes the lock file at `lockPath` if it still names this process.
void ReleaseLockFile(const std::string& lockPath);

}  // namespace win::posix
