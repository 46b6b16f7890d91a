#pragma once
// The secret files flowbus reads (the MQTT credentials, the TLS client key):
// which file to read, and who else may read it. A service runs as a user of
// its own that may not read the files in /etc/flowbus; systemd hands them
// over instead (LoadCredential=), as files named by the credential's ID in
// $CREDENTIALS_DIRECTORY, and the configuration keeps naming /etc/flowbus.

#include <optional>
#include <string>

namespace flowbus::os {

// $CREDENTIALS_DIRECTORY, or empty when systemd handed nothing over.
std::string CredentialsDirectory();

struct SecretFile {
  std::string path;         // the file to read
  bool handedOver = false;  // systemd's copy, in place of the file named
};

// The file to read for the secret file `named`: DIRECTORY/BASENAME when
// `credentialsDirectory` holds a regular file of that name that stands for a
// secret; else `named`. An empty file, or one holding just "-", is the unit's
// fallback for a file that does not exist: nothing was handed over.
SecretFile SecretPath(const std::string& named,
                      const std::string& credentialsDirectory = CredentialsDirectory());

// Who besides its owner may read the file at `path`: "every user of this
// machine", or "the group 'NAME'" (other than root's); nothing when no one
// else may, or when the file cannot be examined.
std::optional<std::string> OtherReaders(const std::string& path);

// Why `path` cannot be read ("Permission denied"), and whether the cause
// is a permission refused; nothing when it can be.
struct Unreadable {
  std::string why;
  bool denied = false;
};
std::optional<Unreadable> CheckReadable(const std::string& path);

}  // namespace flowbus::os
