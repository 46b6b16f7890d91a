/*
 * Reads a "key = value" configuration file against the watch's option keys and turns its entries
 * back into command-line arguments. ReadConfig numbers every physical line, trims it, skips blank
 * and '#' lines, and hands the rest to ParseEntry. ParseEntry shares a map of key to first line
 * across the whole read, so duplicates can be reported. The first bad line ends the read with a
 * "path:line: why" text. ConfigArguments then walks the accepted entries in file order, drops
 * those the real command line already gives, and expands the rest through EntryArguments;
 * ConfigExample writes a commented template from the same keys.
 */
#include "flowbus/ConfigFile.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace flowbus {
namespace {

std::string Trim(const std::string& text) {
  // '\r' is among the blanks so lines of a file with CRLF endings, which getline leaves with a
  // trailing '\r', compare equal to plain ones; "  a b\r" becomes "a b", and an all-blank line
  // becomes empty.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

const ConfigKey* Find(const std::vector<ConfigKey>& keys, const std::string& name) {
  // Exact, case-sensitive match on the key's name; the first key of that name wins, and null means
  // the file names no such option.
  const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
  return it == keys.end() ? nullptr : &*it;
}

std::optional<bool> Truth(const std::string& value) {
  std::string v = value;
  // Lowercased first, so "Yes" and "ON" count; the cast to unsigned char keeps tolower defined for
  // bytes above 127. Anything else, "2" or the empty string included, gives no value.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
  if (v == "false" || v == "no" || v == "off" || v == "0") return false;
  return std::nullopt;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Splits on any whitespace: "1 5 10-12" gives three words, a blank value none.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whether the watch's own arguments give `key`: by any of its names, or, for
// the positional, by an argument that is no option and no option's value.
bool Given(const ConfigKey& key, const std::vector<ConfigKey>& keys, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare word or a lone "-" is a value rather than an option, so for the positional key it
    // means the command line already gives it.
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (key.positional) return true;
      continue;
    }
    // "-e10" is named by its first two characters, "-e"; "--every=10m" by the text before '=',
    // "--every".
    const bool shortName = arg.size() >= 2 && arg[1] != '-';
    const std::string name = shortName ? arg.substr(0, 2) : arg.substr(0, arg.find('='));
    const ConfigKey* named = nullptr;
    for (const ConfigKey& k : keys)
      if (std::find(k.otherNames.begin(), k.otherNames.end(), name) != k.otherNames.end()) named = &k;
    // The value is attached when '=' is present or a short option carries more text, as in "-e10".
    const bool attached = arg.find('=') != std::string::npos || (arg.size() > 2 && arg[1] != '-');
    if (named == &key) return true;
    // A known option that takes a value and has none attached consumes the next argument, so in
    // "-e 10m" the "10m" is not taken for an address.
    if (named && !named->flag && !attached) ++i;            // its value
    // Unknown long options are assumed to take the next argument, so the FILE of "--config FILE"
    // is not taken for the positional.
    if (!named && arg.starts_with("--") && !attached) ++i;  // --config FILE and the like
  }
  return false;
}

}  // namespace

namespace {

// The entry of one line, or why the line is not one.
std::variant<ConfigEntry, std::string> ParseEntry(const std::string& line, int number,
                                                  const std::vector<ConfigKey>& keys,
                                                  std::map<std::string, int>& seen) {
  // Only the first '=' splits, so a value may itself contain '='.
  const auto equals = line.find('=');
  if (equals == std::string::npos) return "expected key = value, got '" + line + "'";
  std::string value = line.substr(equals + 1);
  // A comment may end the line after a blank: "every = 10m   # ten minutes".
  for (std::size_t i = 1; i < value.size(); ++i) {
    // '#' starts a comment only after a blank, so "csv = a#b" keeps "a#b". The loop starts at 1
    // because a '#' right after '=' has no blank before it in the value.
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      value.erase(i);
      break;
    }
  }
  ConfigEntry entry{Trim(line.substr(0, equals)), Trim(value), number};
  // One pair of surrounding double quotes is dropped: "\"a b\"" gives a b. A single '"' is kept,
  // since the size check needs two characters.
  if (entry.value.size() >= 2 && entry.value.front() == '"' && entry.value.back() == '"')
    entry.value = entry.value.substr(1, entry.value.size() - 2);
  const ConfigKey* key = Find(keys, entry.key);
  if (!key) return "unknown key '" + entry.key + "' (the keys are the watch's long options)";
  // Unknown keys are refused before this check, so only known keys enter `seen`; a repeat reports
  // the line where the key first appeared.
  if (auto [it, fresh] = seen.emplace(entry.key, number); !fresh)
    return "'" + entry.key + "' is given twice (first on line " + std::to_string(it->second) + ")";
  // A flag's value must read as true or false, which also refuses an empty one; any other option
  // needs a non-empty value.
  if (key->flag && !Truth(entry.value))
    return "'" + entry.key + "' takes true or false, not '" + entry.value + "'";
  if (!key->flag && entry.value.empty()) return "'" + entry.key + "' has no value";
  return entry;
}

std::string Where(const std::string& path, int number, const std::string& why) {
  return path + ":" + std::to_string(number) + ": " + why;
}

}  // namespace

std::variant<std::vector<ConfigEntry>, std::string> ReadConfig(const std::string& path,
                                                               const std::vector<ConfigKey>& keys) {
  std::ifstream in(path);
  if (!in) return path + ": cannot be read";
  std::vector<ConfigEntry> entries;
  std::map<std::string, int> seen;
  std::string text;
  // Numbering counts blank and comment lines too, so the numbers in messages match the file as an
  // editor shows it.
  for (int number = 1; std::getline(in, text); ++number) {
    const std::string line = Trim(text);
    if (line.empty() || line[0] == '#') continue;
    auto entry = ParseEntry(line, number, keys, seen);
    // The first bad line returns the error alone; no partial list of entries is returned.
    if (auto* why = std::get_if<std::string>(&entry)) return Where(path, number, *why);
    entries.push_back(std::get<ConfigEntry>(entry));
  }
  return entries;
}

std::vector<std::string> EntryArguments(const ConfigEntry& entry, const ConfigKey& key) {
  // Each word becomes its own argument: "1 5 10-12" gives "1", "5", "10-12".
  if (key.positional) return Words(entry.value);
  if (key.flag)
    return Truth(entry.value).value_or(false) ? std::vector<std::string>{"--" + key.name}
                                              : std::vector<std::string>{};
  // Other options take the attached form, "every = 10m" giving "--every=10m".
  return {"--" + key.name + "=" + entry.value};
}

std::vector<std::string> ConfigArguments(const std::vector<ConfigEntry>& entries,
                                         const std::vector<ConfigKey>& keys,
                                         const std::vector<std::string>& commandLine) {
  std::vector<std::string> args;
  for (const ConfigEntry& entry : entries) {
    // Dereferenced unchecked: entries must come from ReadConfig with these same keys, which
    // accepts only known ones.
    const ConfigKey& key = *Find(keys, entry.key);
    // The command line wins, so an entry for an option it already gives is left out.
    if (Given(key, keys, commandLine)) continue;
    const auto more = EntryArguments(entry, key);
    args.insert(args.end(), more.begin(), more.end());
  }
  return args;
}

std::string ConfigExample(const std::vector<ConfigKey>& keys) {
  std::string text =
      "# flowbus watch --config FILE: every option of the watch as key = value, the key being the\n"
      "# option's long name. '#' starts a comment. An option on the command line overrides the file.\n"
      "# The service flowbus-watch@NAME reads /etc/flowbus/NAME.conf.\n";
  for (const ConfigKey& key : keys) {
    text += "\n# " + key.help + "\n";
    if (key.positional)
      text += "# (" + key.typeName + ", space-separated)\n";
    else if (key.flag)
      text += "# (true or false)\n";
    else
      text += "# (" + key.typeName + ")\n";
    if (key.required) text += "# (required, here or on the command line)\n";
    // A flag is shown as false; other options show their default, or their type name when there is
    // none.
    const std::string value = key.flag ? "false" : key.defaultText.empty() ? key.typeName : key.defaultText;
    text += "#" + key.name + " = " + value + "\n";
  }
  return text;
}

}  // namespace flowbus
