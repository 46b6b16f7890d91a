#pragma once
// `watch --config FILE`: the watch's options as "key = value" lines, the key
// being the option's long name without its dashes ("every = 10m", "csv =
// /var/lib/flowbus/site1-%Y-%m.csv", "addresses = 1 5 10-12", a flag as
// "raw = true"). '#' starts a comment, at the start of a line or after a
// blank; blank lines are skipped. An
// option given on the command line overrides the file's.

#include <string>
#include <variant>
#include <vector>

namespace flowbus {

// One option of the watch, as a key of the file.
struct ConfigKey {
  std::string name;                     // the long name without dashes, or the positional's name
  std::vector<std::string> otherNames;  // as on the command line: "-e", "--every"
  bool flag = false;                    // takes true or false
  bool positional = false;              // the addresses: several values, space-separated
  std::string help, typeName, defaultText;
  bool required = false;
};

struct ConfigEntry {
  std::string key, value;
  int line = 0;
};

// The entries of the file at `path`, or "PATH:LINE: why" for an unknown key,
// a key given twice, a line that is no "key = value" or a flag's value that
// is no true/false, or "PATH: why" when it cannot be read.
std::variant<std::vector<ConfigEntry>, std::string> ReadConfig(const std::string& path,
                                                               const std::vector<ConfigKey>& keys);

// The watch's arguments the entries give, leaving out those `commandLine`
// (the watch's own arguments) gives itself.
std::vector<std::string> ConfigArguments(const std::vector<ConfigEntry>& entries,
                                         const std::vector<ConfigKey>& keys,
                                         const std::vector<std::string>& commandLine);

// The arguments standing for one entry, as the command line would give them.
std::vector<std::string> EntryArguments(const ConfigEntry& entry, const ConfigKey& key);

// A configuration file with every key, its help and its default, commented out.
std::string ConfigExample(const std::vector<ConfigKey>& keys);

}  // namespace flowbus
