#pragma once
// The lock files by which serial programs on Linux mark a port in use: a file
// "LCK..<device name>" in the lock directory whose first line is the owner's
// process id in ASCII (ten digits and a newline as we write it; some programs
// add lines with their name and host, older ones wrote a binary int). A lock
// file of a live process keeps the port from opening; one whose process has
// ended (or is a zombie, or whose id now belongs to a process started after
// the file was written) is removed. Anything in its place that is not a
// regular file, or that this user cannot read, holds the port. The lock
// directory is $COMPORT_LOCK_DIR when set, else /var/lock; pseudo-terminals
// take part only when the variable names a directory, since the system's
// lock directory is for serial lines.

#include <string>

#include "platform/oscalls/Types.h"

namespace win::posix {

// The lock file of the device at `devicePath` (links resolved), or an empty
// string when the device takes no lock file.
std::string LockFilePath(const std::string& devicePath);

// Claims the lock file at `lockPath` for this process. ERROR_SUCCESS with
// `created` true when this process's lock file is now in place, or false
// when the lock directory is not writable (the port opens anyway);
// ERROR_SHARING_VIOLATION when the port is held: by another live process, or
// by something in the lock file's place that is not a readable regular file.
// Never blocks.
DWORD ClaimLockFile(const std::string& lockPath, bool& created);

// Removes the lock file at `lockPath` if it still names this process.
void ReleaseLockFile(const std::string& lockPath);

}  // namespace win::posix
