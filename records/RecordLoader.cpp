#include "records/RecordLoader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <numeric>
#include <system_error>

namespace records {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kColumns =
    "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count";
constexpr std::size_t kMaxFields = 12;
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::string_view kTooLong = "longer than any line of a record";
constexpr std::string_view kNulBytes = "NUL bytes";
enum Column : std::size_t { kTime = 0, kAddress = 1, kState = 2, kFlow = 5, kVolume = 6 };
constexpr std::size_t kNumberColumns[] = {4, 5, 6, 7, 8, 9};  // dn, flow, volume, hours and the counts

// The field count of a header the writers use, or 0.
std::size_t HeaderFields(std::string_view line) {
  if (line.substr(0, kColumns.size()) != kColumns) return 0;
  const std::string_view rest = line.substr(kColumns.size());
  if (rest.empty()) return 10;
  if (rest == ",raw" || rest == ",reason") return 11;
  if (rest == ",reason,raw") return 12;
  return 0;
}

// Splits a CSV line into at most kMaxFields fields ("..." with "" inside is one
// field). Returns the count, kMaxFields + 1 when there are more, or 0 when
// a quote is not closed.
std::size_t Split(std::string_view line, std::array<std::string_view, kMaxFields>& fields) {
  std::size_t count = 0;
  std::size_t i = 0;
  constexpr std::size_t kTimeWidth = 20;  // "2026-12-12T20:30:00Z": no need to look for its end
  if (line.size() > kTimeWidth && line[kTimeWidth] == ',') {  // (a comma inside fails as a time)
    fields[count++] = line.substr(0, kTimeWidth);
    i = kTimeWidth + 1;
  }
  while (true) {
    if (count == kMaxFields) return kMaxFields + 1;
    std::size_t end = i;
    if (i < line.size() && line[i] == '"') {
      end = i + 1;
      while (true) {
        end = line.find('"', end);
        if (end == std::string_view::npos) return 0;
        if (end + 1 < line.size() && line[end + 1] == '"') {
          end += 2;
          continue;
        }
        ++end;
        break;
      }
      if (end < line.size() && line[end] != ',') return 0;
    } else {
      // A plain loop: the fields are short, a library search per field costs more.
      while (end < line.size() && line[end] != ',') ++end;
    }
    fields[count++] = line.substr(i, end - i);
    if (end >= line.size()) return count;
    i = end + 1;
  }
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// "2026-12-12T20:30:00Z" as milliseconds since the epoch.
std::optional<std::int64_t> ParseTime(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000;
}

std::optional<double> Number(std::string_view text) {
  // Plain decimals ("12345.6789") of up to 15 digits: one division of two
  // exact doubles, rounded as from_chars rounds, and quicker.
  constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::int64_t mantissa = 0;
  int digits = 0, decimals = -1;
  bool plain = !text.empty() && text.size() <= 16;
  for (std::size_t i = 0; plain && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + (c - '0');
      ++digits;
      if (decimals >= 0) ++decimals;
    } else {
      plain = false;
    }
  }
  if (plain && digits > 0 && digits <= 15)
    return static_cast<double>(mantissa) / kPowers[decimals < 0 ? 0 : decimals];
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty, or digits with at most one point: what the writers put in the columns
// that are checked but not read.
bool LooksNumeric(std::string_view field) {
  bool point = false;
  for (char c : field) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
  }
  return field != ".";
}

std::string NotANumber(std::string_view field, std::size_t column) {
  std::string why = "'";
  why.append(field);
  why.append("' in column ");
  why.append(std::to_string(column + 1));
  why.append(" is not a number");
  return why;
}

std::optional<State> StateOf(std::string_view code) {
  if (code == "ok") return State::kOk;
  if (code == "deposits") return State::kDeposits;
  if (code == "error") return State::kError;
  if (code == "no_answer") return State::kNoAnswer;
  // A code of a later version is still a reading; an empty one is not.
  if (code.empty()) return std::nullopt;
  return State::kOther;
}

// Puts each track's readings in time order (files given out of order, a
// clock set back while recording); equal times keep their order.
void SortByTime(Track& track) {
  if (std::is_sorted(track.times.begin(), track.times.end())) return;
  std::vector<std::size_t> order(track.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return track.times[a] < track.times[b]; });
  Track sorted;
  sorted.times.reserve(order.size());
  sorted.flow.reserve(order.size());
  sorted.volume.reserve(order.size());
  sorted.states.reserve(order.size());
  for (std::size_t i : order) sorted.Append(track.times[i], track.flow[i], track.volume[i], track.states[i]);
  track = std::move(sorted);
}

}  // namespace

RecordParser::RecordParser(std::string name, Tracks& into) : name_(std::move(name)), into_(into) {
  damaged_.file = name_;
  for (auto& [address, track] : into_) {
    if (address < 0 || address >= 256) continue;
    byAddress_[static_cast<std::size_t>(address)] = &track;
    sizeBefore_[static_cast<std::size_t>(address)] = track.size();
  }
}

bool RecordParser::Feed(std::string_view text) {
  if (error_) return false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      Keep(text);
      return !error_;
    }
    const std::string_view line = text.substr(0, end);
    if (pending_.empty() && !pendingNul_ && !pendingLong_ && line.find('\0') == std::string_view::npos) {
      if (!Line(line, {})) return false;
    } else {
      Keep(line);
      if (error_ || !EndPending()) return false;
    }
    text.remove_prefix(end + 1);
  }
  return true;
}

void RecordParser::Keep(std::string_view part) {
  if (pendingLong_) return;
  // A run of NUL bytes may be megabytes long: it marks the line damaged but
  // takes no memory.
  for (std::size_t at = 0; at < part.size();) {
    const std::size_t nul = part.find('\0', at);
    pending_.append(part.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    pendingNul_ = true;
    at = part.find_first_not_of('\0', nul);
  }
  if (pending_.size() <= kLongestLine) return;
  // A file with no line ends (an image, a database) is refused before it
  // fills the memory; after a header, such a line is damage.
  if (fieldCount_ == 0) {
    Fail("line " + std::to_string(lineNumber_ + 1) + ": " + std::string(kTooLong));
    return;
  }
  pending_.clear();
  pending_.shrink_to_fit();
  pendingLong_ = true;
}

void RecordParser::Reserve(std::int64_t bytesSeen, std::int64_t bytesLeft) {
  if (rows_ == 0 || bytesSeen <= 0 || bytesLeft <= 0) return;
  const double rowsPerByte = static_cast<double>(rows_) / static_cast<double>(bytesSeen);
  const double expected = rowsPerByte * static_cast<double>(bytesLeft) * 1.02;  // a little over
  for (auto& [address, track] : into_) {
    // Each meter's share of this file's rows: the files before may hold other meters.
    const std::size_t before =
        address >= 0 && address < 256 ? sizeBefore_[static_cast<std::size_t>(address)] : track.size();
    const std::size_t ours = track.size() - before;
    if (ours == 0) continue;
    const auto want = track.size() + static_cast<std::size_t>(expected * static_cast<double>(ours) /
                                                              static_cast<double>(rows_));
    const std::size_t room = track.times.capacity();
    if (want <= room) continue;
    const std::size_t grown = std::max(want, room + room / 2);
    track.times.reserve(grown);
    track.flow.reserve(grown);
    track.volume.reserve(grown);
    track.states.reserve(grown);
  }
}

bool RecordParser::Finish() {
  if (error_) return false;
  if (!pending_.empty() || pendingNul_ || pendingLong_) EndPending();  // a last line without its end
  return !error_;  // an empty file (created, its header not yet written) holds no readings
}

bool RecordParser::EndPending() {
  const bool fits = Line(pending_, pendingLong_ ? kTooLong : pendingNul_ ? kNulBytes : std::string_view());
  pending_.clear();
  pendingNul_ = pendingLong_ = false;
  return fits;
}

// `damage` says what is wrong with a line known to be damaged, or is empty.
bool RecordParser::Line(std::string_view line, std::string_view damage) {
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (damage.empty() && line.size() > kLongestLine) damage = kTooLong;
  if (fieldCount_ == 0) {
    if (damage != kNulBytes || !line.empty()) return Header(line, !damage.empty());
    Damage(damage);  // nothing but NUL bytes: the header is still to come
    return true;
  }
  if (!damage.empty()) {
    Damage(damage);
    return true;
  }
  if (line.empty()) return true;
  if (auto why = Row(line))
    Damage(*why);
  else
    ++rows_;
  return true;
}

bool RecordParser::Header(std::string_view line, bool damaged) {
  if (lineNumber_ == 1 && line.substr(0, kBom.size()) == kBom) line.remove_prefix(kBom.size());
  fieldCount_ = damaged ? 0 : HeaderFields(line);
  if (fieldCount_ != 0) return true;
  return Fail("line " + std::to_string(lineNumber_) + ": not the header of a record of readings (" +
              std::string(kColumns) + "[,reason][,raw])");
}

std::optional<std::string> RecordParser::Row(std::string_view line) {
  std::array<std::string_view, kMaxFields> f;
  const std::size_t count = Split(line, f);
  if (count == 0) return "a quoted field is not closed";
  if (count != fieldCount_)
    return count > kMaxFields
               ? "more fields than the header names"
               : std::to_string(count) + " fields where the header names " + std::to_string(fieldCount_);
  const auto time = ParseTime(f[kTime]);
  if (!time) return "the time '" + std::string(f[kTime]) + "' is not of the form 2026-12-12T20:30:00Z";
  int address = 0;
  if (f[kAddress].empty() || f[kAddress].size() > 3 || !Digits(f[kAddress], 0, f[kAddress].size(), address) ||
      address > 255)
    return "the address '" + std::string(f[kAddress]) + "' is not a number from 0 to 255";
  const auto state = StateOf(f[kState]);
  if (!state) return "the state is empty";
  // Flow and volume are read; the other numbers only checked, which is cheaper.
  double values[kMaxFields] = {};
  for (std::size_t column : kNumberColumns) {
    const std::string_view field = f[column];
    if (column != kFlow && column != kVolume) {
      if (!LooksNumeric(field)) return NotANumber(field, column);
      continue;
    }
    if (field.empty()) {
      values[column] = kBlank;
      continue;
    }
    const auto number = Number(field);
    if (!number) return NotANumber(field, column);
    values[column] = *number;
  }
  Track*& track = byAddress_[static_cast<std::size_t>(address)];
  if (!track) track = &into_[address];
  track->Append(*time, values[kFlow], values[kVolume], *state);
  return std::nullopt;
}

void RecordParser::Damage(std::string_view why) {
  if (damaged_.count == 0) damaged_.why = "line " + std::to_string(lineNumber_) + ": " + std::string(why);
  ++damaged_.count;
  if (damaged_.first.size() < kNamedLines) damaged_.first.push_back(lineNumber_);
}

bool RecordParser::Fail(const std::string& why) {
  error_ = name_ + ", " + why;
  return false;
}

std::string Describe(const DamagedLines& damaged) {
  std::string text = damaged.file + ": " + std::to_string(damaged.count) +
                     (damaged.count == 1 ? " damaged line skipped: " : " damaged lines skipped: ");
  for (std::size_t i = 0; i < damaged.first.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(damaged.first[i]);
  }
  if (damaged.count > static_cast<std::int64_t>(damaged.first.size())) text += ", …";
  if (!damaged.why.empty()) text += " (" + damaged.why + ")";
  return text;
}

LoadedRecord LoadRecord(const std::vector<std::string>& paths, const LoadProgress& progress) {
  LoadedRecord result;
  std::vector<std::int64_t> sizes;
  std::int64_t total = 0;
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
      result.error = path + ": cannot be read: " + std::generic_category().message(errno);
      return result;
    }
    sizes.push_back(static_cast<std::int64_t>(file.tellg()));
    total += sizes.back();
  }
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  std::int64_t done = 0;
  std::int64_t after = total;  // the bytes of this file and the files after it
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary);
    RecordParser parser(path, result.tracks);
    std::int64_t fileDone = 0;
    while (file) {
      file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(file.gcount());
      if (got == 0) break;
      done += static_cast<std::int64_t>(got);
      if (!parser.Feed(std::string_view(buffer.data(), got))) break;
      // Room for all the files at once: growing file by file would copy the tracks each time.
      if (fileDone == 0)
        parser.Reserve(static_cast<std::int64_t>(got), after - static_cast<std::int64_t>(got));
      fileDone += static_cast<std::int64_t>(got);
      if (progress && !progress(done, total)) {
        result.error = kLoadCancelled;
        break;
      }
    }
    if (!result.error && file.bad())
      result.error = path + ": read failed: " + std::generic_category().message(errno);
    if (!result.error && !parser.Finish()) result.error = parser.Error();
    if (result.error) {
      result.tracks.clear();
      result.rows = 0;
      result.damaged.clear();
      return result;
    }
    result.rows += parser.Rows();
    if (parser.Damaged().count > 0) result.damaged.push_back(parser.Damaged());
    after -= sizes[static_cast<std::size_t>(&path - paths.data())];
  }
  for (auto& [address, track] : result.tracks) SortByTime(track);
  return result;
}

}  // namespace records
