/*
 * Turns device-file text into simulated meters: each non-comment line gives an address, then
 * fields that either set the thirteen data bytes or switch on faults. ParseDeviceFile splits each
 * line into words, Split cuts each word at '=', and Apply matches the result against the flags,
 * the bytes field and the numeric ranges. The first problem stops parsing and comes back as the
 * only result, with no meters. LoadDeviceFile reads a regular file of bounded size before handing
 * its text to the parser, and Shown escapes any file text quoted in an error.
 */
#include "bussim/DeviceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>

namespace bussim {
namespace {

using meter::DataBytes;
using meter::Faults;

// Text of the file for a message: bytes outside printable ASCII as \xNN, so
// that no control or escape sequence reaches the terminal.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only 0x20..0x7E pass as they are: a tab (0x09) becomes the four characters \x09, and 0x7F is
    // escaped the same way.
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
      continue;
    }
    // Four characters and the terminator fit in eight bytes.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

struct Field {
  std::string name, value;
  bool hasValue;
};

Field Split(const std::string& text) {
  const auto eq = text.find('=');
  // A word without '=' is a flag; hasValue tells 'silent' from 'silent=', whose value is empty.
  if (eq == std::string::npos) return {text, "", false};
  return {text.substr(0, eq), text.substr(eq + 1), true};
}

// A decimal number in [low, high], or nothing.
std::optional<unsigned long long> Number(const std::string& text, unsigned long long low,
                                         unsigned long long high) {
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or spaces, the whole text must be consumed, and overflow fails with
  // an error code: '12x', '-1' and ' 5' all give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

void Put(DataBytes& b, std::size_t first, std::size_t count, unsigned long long value) {
  // Little-endian: flow=1000 (count 2) gives b[1]=0xE8, b[2]=0x03; each field's range keeps the
  // value within its count of bytes.
  for (std::size_t i = 0; i < count; ++i) b[first + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::optional<DataBytes> HexBytes(const std::string& text) {
  // Two hex digits per data byte, b0 first.
  if (text.size() != 26) return std::nullopt;
  DataBytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Base 16 accepts upper and lower case but no '0x' prefix; each pair must be wholly hex.
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, b[i], 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return b;
}

struct Range {
  const char* name;
  unsigned long long low, high;
};

// Applies one field; returns what is wrong with it, or an empty text.
std::string Apply(const Field& f, DataBytes& b, Faults& faults) {
  // A value outside a field's bounds is refused before any byte or fault is written.
  static const Range kRanges[] = {{"error", 0, 255},
                                  {"flow", 0, 16639},
                                  {"hours", 0, 16777215},
                                  {"volume", 0, 4294967295},
                                  {"volume10m", 0, 255},
                                  {"deposit", 0, 255},
                                  {"dn", 0, 15},
                                  {"late", 0, 60000},
                                  {"short", 1, 8},
                                  {"extra", 1, 64},
                                  {"failfirst", 0, 1000000},
                                  {"lateonce", 0, 255}};
  static const char* kFlags[] = {"silent", "badcrc", "wrongaddr", "echo", "moving"};

  for (const char* flag : kFlags) {
    if (f.name != flag) continue;
    // A flag written with '=' is refused, even when the value is empty.
    if (f.hasValue) return std::string("'") + flag + "' takes no value";
    // Each flag only sets its own fault, so repeating a flag leaves it set.
    faults.silent |= f.name == "silent";
    faults.garbledChecksum |= f.name == "badcrc";
    faults.wrongAddress |= f.name == "wrongaddr";
    faults.echo |= f.name == "echo";
    faults.moving |= f.name == "moving";
    return "";
  }
  if (f.name == "bytes") {
    const auto bytes = HexBytes(f.value);
    if (!bytes) return "bytes must be 26 hexadecimal digits (b0 to b12)";
    // bytes replaces all thirteen bytes, including the deposit default, so fields before it are
    // overwritten and fields after it change parts of it: the order of fields matters.
    b = *bytes;
    return "";
  }
  for (const Range& r : kRanges) {
    if (f.name != r.name) continue;
    const auto v = Number(f.value, r.low, r.high);
    if (!v)
      return f.name + " must be a whole number from " + std::to_string(r.low) + " to " +
             std::to_string(r.high);
    if (f.name == "error") b[0] = static_cast<std::uint8_t>(*v);
    if (f.name == "flow") Put(b, 1, 2, *v);
    if (f.name == "hours") Put(b, 3, 3, *v);
    if (f.name == "volume") Put(b, 6, 4, *v);
    if (f.name == "volume10m") b[10] = static_cast<std::uint8_t>(*v);
    if (f.name == "deposit") b[11] = static_cast<std::uint8_t>(*v);
    // dn keeps the high nibble of b12 and replaces the low four bits: b12 = 0xAC with dn=7 gives
    // 0xA7.
    if (f.name == "dn") b[12] = static_cast<std::uint8_t>((b[12] & 0xF0) | *v);
    if (f.name == "late") faults.lateBy = std::chrono::milliseconds(*v);
    if (f.name == "short") faults.missingBytes = static_cast<int>(*v);
    if (f.name == "extra") faults.extraBytes = static_cast<int>(*v);
    if (f.name == "failfirst") faults.failFirst = static_cast<int>(*v);
    if (f.name == "lateonce") faults.lateOnceOn = static_cast<std::uint8_t>(*v);
    return "";
  }
  // Reached only when no flag, bytes or range name matched.
  return "unknown field '" + Shown(f.name) + "'";
}

}  // namespace

DeviceFileResult ParseDeviceFile(const std::string& text, const std::string& fileName) {
  DeviceFileResult result;
  std::istringstream lines(text);
  std::string line;
  for (int lineNo = 1; std::getline(lines, line); ++lineNo) {
    // Everything from '#' on is dropped, even in the middle of a word.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    // Blank and comment-only lines are skipped but still counted for the line number.
    if (fields.empty()) continue;

    const std::string where = fileName + ":" + std::to_string(lineNo) + ": ";
    const auto address = Number(fields[0], 0, 255);
    if (!address) {
      return {{},
              where + "field 1 '" + Shown(fields[0]) + "': the address must be a whole number from 0 to 255"};
    }
    DataBytes bytes{};
    // Set before the fields are applied, so that deposit= or bytes= can override it.
    bytes[11] = 255;  // no deposits
    Faults faults;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::string problem = Apply(Split(fields[i]), bytes, faults);
      if (!problem.empty()) {
        std::string error = where;
        error.append("field ").append(std::to_string(i + 1)).append(" '").append(Shown(fields[i]));
        return {{}, error.append("': ").append(problem)};
      }
    }
    // Repeated addresses are kept as separate meters.
    result.meters.emplace_back(static_cast<std::uint8_t>(*address), bytes, faults);
  }
  // An empty file, or one with only comments, is an error as well.
  if (result.meters.empty())
    result.error = fileName + ": no meters (one line per meter: ADDRESS [field=value]...)";
  return result;
}

DeviceFileResult LoadDeviceFile(const std::string& path) {
  // Not blocking: a FIFO without a writer must be refused, not waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {{}, path + ": cannot be read"};
  struct stat info {};
  std::string text, problem;
  // fstat on the open descriptor checks the very file that will be read; directories, devices and
  // FIFOs are refused here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else {
    char buffer[65536];
    ssize_t n = 0;
    // Reading stops once the text passes the limit, so at most one buffer beyond it is held; a
    // file of exactly kMaxDeviceFileBytes is accepted.
    while (text.size() <= kMaxDeviceFileBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    // A read of 0 ends the loop at end of file; only a negative result is a read error.
    if (n < 0) problem = "cannot be read";
    if (text.size() > kMaxDeviceFileBytes) problem = "larger than 1 MiB, too large for a device file";
  }
  ::close(fd);
  if (!problem.empty()) return {{}, path + ": " + problem};
  return ParseDeviceFile(text, path);
}

}  // namespace bussim
