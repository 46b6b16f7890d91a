#include "records/RecordLoader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <new>
#include <numeric>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "records/Prefault.h"

namespace records {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kColumns =
    "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count";
constexpr std::size_t kMaxFields = 12;
constexpr std::size_t kTimeWidth = 20;  // "2026-12-12T20:30:00Z": no need to look for its end
constexpr std::size_t kLongestLine = 64 * 1024;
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

// The minute of "2026-12-12T20:30:00Z" into `cache`; false when it is none.
bool NewMinute(std::string_view text, MinuteCache& cache) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || !Digits(text, 0, 4, year) ||
      !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) || !Digits(text, 11, 2, hour) ||
      !Digits(text, 14, 2, minute) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59)
    return false;
  std::copy_n(text.begin(), cache.text.size(), cache.text.begin());
  cache.minutes = DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute;
  return true;
}

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// "2026-12-12T20:30:00Z" as milliseconds since the epoch. Rows come in time
// order, so the minute of the row before is kept for the next. (A bool and
// an out parameter: an optional returned through memory stalls the caller.)
bool ParseTime(std::string_view text, MinuteCache& cache, std::int64_t& ms) {
  if (text.size() != 20 || text[16] != ':' || text[19] != 'Z' || !IsDigit(text[17]) || !IsDigit(text[18]))
    return false;
  const int second = (text[17] - '0') * 10 + (text[18] - '0');
  if (second > 60) return false;
  if (std::memcmp(text.data(), cache.text.data(), cache.text.size()) != 0 && !NewMinute(text, cache))
    return false;
  ms = (cache.minutes * 60 + second) * 1000;
  return true;
}

constexpr double kTensUpTo15[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal ("12345.6789") of up to 15 digits: one division of two
// exact doubles, rounded as from_chars rounds, and quicker. False when the
// text is anything else.
bool PlainDecimal(std::string_view text, double& value) {
  if (text.empty() || text.size() > 16) return false;
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = -1;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      if (decimals >= 0) ++decimals;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  value = static_cast<double>(mantissa) / kTensUpTo15[decimals < 0 ? 0 : decimals];
  return true;
}

std::optional<double> Number(std::string_view text) {
  double value = 0;
  if (PlainDecimal(text, value)) return value;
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

RecordFault LineFault(Fault kind, std::string_view text = {}) {
  RecordFault fault;
  fault.kind = kind;
  fault.text = text;
  return fault;
}

RecordFault NotANumber(std::string_view field, std::size_t column) {
  RecordFault fault = LineFault(Fault::kNotANumber, field);
  fault.column = column + 1;
  return fault;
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

struct RowValues {
  std::int64_t time = 0;
  std::size_t address = 0;
  State state = State::kOther;
  double flow = kBlank;
  double volume = kBlank;
};

// Any row, field by field; why it does not fit its header, or nothing.
std::optional<RecordFault> CheckedRow(std::string_view line, std::size_t fieldCount, MinuteCache& minute,
                                      RowValues& row) {
  std::array<std::string_view, kMaxFields> f;
  const std::size_t count = Split(line, f);
  if (count == 0) return LineFault(Fault::kOpenQuote);
  if (count > kMaxFields) return LineFault(Fault::kTooManyFields);
  if (count != fieldCount) {
    RecordFault fault = LineFault(Fault::kFieldCount);
    fault.found = count;
    fault.expected = fieldCount;
    return fault;
  }
  std::int64_t time = 0;
  if (!ParseTime(f[kTime], minute, time)) return LineFault(Fault::kBadTime, f[kTime]);
  int address = 0;
  if (f[kAddress].empty() || f[kAddress].size() > 3 || !Digits(f[kAddress], 0, f[kAddress].size(), address) ||
      address > 255)
    return LineFault(Fault::kBadAddress, f[kAddress]);
  const auto state = StateOf(f[kState]);
  if (!state) return LineFault(Fault::kNoState);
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
  row = {time, static_cast<std::size_t>(address), *state, values[kFlow], values[kVolume]};
  return std::nullopt;
}

// Which of the first 64 bytes of a text are commas, quotes, digits and
// points, one bit per byte: the fields of a row found at once rather than
// one after another.
struct ByteKinds {
  std::uint64_t commas = 0, quotes = 0, digits = 0, points = 0;
};

ByteKinds Kinds(std::string_view text) {  // at least 16 bytes
  ByteKinds kinds;
  const std::size_t size = std::min<std::size_t>(text.size(), 64);
#ifdef __SSE2__
  for (std::size_t at = 0; at < size; at += 16) {
    const std::size_t from = std::min(at, size - 16);  // the last 16 bytes may overlap the ones before
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const auto bits = [from](__m128i is) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is))} << from;
    };
    const auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8('0')), bytes),
                                        _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8('9')), bytes));
    kinds.commas |= bits(is(','));
    kinds.quotes |= bits(is('"'));
    kinds.points |= bits(is('.'));
    kinds.digits |= bits(digit);
  }
#else
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    kinds.commas |= std::uint64_t{c == ','} << i;
    kinds.quotes |= std::uint64_t{c == '"'} << i;
    kinds.points |= std::uint64_t{c == '.'} << i;
    kinds.digits |= std::uint64_t{c >= '0' && c <= '9'} << i;
  }
#endif
  return kinds;
}

// The bits of bytes `from` to `to` (to - from < 64).
std::uint64_t Span(std::size_t from, std::size_t to) {
  return ((std::uint64_t{1} << (to - from)) - 1) << from;
}

// Digits with at most one point, not the point alone; as LooksNumeric.
bool Numeric(const ByteKinds& kinds, std::size_t from, std::size_t to) {
  const std::uint64_t other = Span(from, to) & ~kinds.digits;
  return other == 0 || ((other & kinds.points) == other && (other & (other - 1)) == 0 && to - from > 1);
}

// The digits of `text` from `at` to `stop` after those of `mantissa`: eight
// at once when eight bytes can be read (no loop whose length the processor
// must guess).
std::uint64_t AddDigits(std::uint64_t mantissa, std::string_view text, std::size_t at, std::size_t stop) {
  static constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const std::size_t count = stop - at;
  if (std::endian::native == std::endian::little && count > 0 && count <= 8 && text.size() - at >= 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + at, 8);
    // The digits to the top bytes, zeros below: "12" as "00000012"; then
    // pairs of digits, fours and eights added up.
    bytes = (bytes << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0F;
    bytes = (bytes * (10 * 256 + 1)) >> 8;
    bytes = ((bytes & 0x00FF00FF00FF00FF) * (100 * 65536 + 1)) >> 16;
    bytes = ((bytes & 0x0000FFFF0000FFFF) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
    return mantissa * kTens[count] + bytes;
  }
  for (; at != stop; ++at) mantissa = mantissa * 10 + static_cast<unsigned>(text[at] - '0');
  return mantissa;
}

// Blank, or a plain decimal as PlainDecimal reads it.
bool Value(std::string_view text, const ByteKinds& kinds, std::size_t from, std::size_t to, double& value) {
  if (from == to) {
    value = kBlank;
    return true;
  }
  const std::uint64_t point = Span(from, to) & ~kinds.digits;
  if (!Numeric(kinds, from, to)) return false;
  const std::size_t decimals = point == 0 ? 0 : to - static_cast<std::size_t>(std::countr_zero(point)) - 1;
  const std::size_t digits = to - from - (point == 0 ? 0 : 1);
  if (to - from > 16 || digits > 15) return false;
  const std::size_t wholeEnd = to - decimals - (point == 0 ? 0 : 1);
  const std::uint64_t mantissa = AddDigits(AddDigits(0, text, from, wholeEnd), text, to - decimals, to);
  value = static_cast<double>(mantissa) / kTensUpTo15[decimals];
  return true;
}

constexpr std::size_t kRead =
    9;  // the fields after the time that are read or checked: address to volume_count

// Where each of those fields starts in `rest` (the row after the time's
// comma), and where one more would (past the last one's end), when the row
// has the fields its header names and no quotes.
bool FieldStarts(std::string_view rest, const ByteKinds& kinds, std::size_t fieldCount,
                 std::array<std::size_t, kRead + 1>& start) {
  if (kinds.quotes != 0) return false;
  std::uint64_t left = kinds.commas;
  std::size_t commas = kRead;
  for (std::size_t i = 1; i <= kRead; ++i) {
    if (left == 0) {
      if (i != kRead || rest.size() > 64) return false;  // volume_count ends the line
      start[i] = rest.size() + 1;
      commas = kRead - 1;
      break;
    }
    start[i] = static_cast<std::size_t>(std::countr_zero(left)) + 1;
    left &= left - 1;
  }
  // Those after volume_count (reason, raw). (No std::popcount: without a
  // popcnt instruction it is a call.)
  commas += left == 0 ? 0 : (left & (left - 1)) == 0 ? 1 : 2;
  if (rest.size() > 64) {  // beyond the bytes the kinds are known of
    const std::string_view tail = rest.substr(64);
    if (tail.find('"') != std::string_view::npos) return false;
    commas += static_cast<std::size_t>(std::count(tail.begin(), tail.end(), ','));
  }
  return commas == fieldCount - 2;
}

// A row as the writers write it, its fields found at once. False for anything
// else (a quoted field, a sign, an exponent, damage): CheckedRow reads that.
bool QuickRow(std::string_view line, std::size_t fieldCount, MinuteCache& minute, RowValues& row) {
  if (line.size() < kTimeWidth + 1 + 16 || line[kTimeWidth] != ',' ||
      !ParseTime(line.substr(0, kTimeWidth), minute, row.time))
    return false;
  const std::string_view rest = line.substr(kTimeWidth + 1);
  const ByteKinds kinds = Kinds(rest);
  std::array<std::size_t, kRead + 1> start{};
  if (!FieldStarts(rest, kinds, fieldCount, start)) return false;
  const auto from = [&](std::size_t field) { return start[field]; };
  const auto to = [&](std::size_t field) { return start[field + 1] - 1; };
  if (to(0) - from(0) - 1 > 2 || (Span(from(0), to(0)) & ~kinds.digits) != 0) return false;  // 1 to 3 digits
  std::size_t address = 0;
  for (std::size_t i = from(0); i < to(0); ++i)
    address = address * 10 + static_cast<std::size_t>(rest[i] - '0');
  const auto state = StateOf(rest.substr(from(1), to(1) - from(1)));
  if (address > 255 || !state || !Numeric(kinds, from(3), to(3)) ||
      !Value(rest, kinds, from(4), to(4), row.flow) || !Value(rest, kinds, from(5), to(5), row.volume) ||
      !Numeric(kinds, from(6), to(6)) || !Numeric(kinds, from(7), to(7)) || !Numeric(kinds, from(8), to(8)))
    return false;
  row.address = address;
  row.state = *state;
  return true;
}

// The room of `values` up to `size` readings, about to be filled.
template <typename T>
void PrefaultRoom(std::vector<T>& values, std::size_t size) {
  if (size > values.size()) Prefault(values.data() + values.size(), (size - values.size()) * sizeof(T));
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
  const bool nul = text.find('\0') != std::string_view::npos;  // one search for the whole piece
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      Keep(text);
      return !error_;
    }
    const std::string_view line = text.substr(0, end);
    if (pending_.empty() && !pendingNul_ && !pendingLong_ &&
        (!nul || line.find('\0') == std::string_view::npos)) {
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
    Fail(Fault::kLongLine, lineNumber_ + 1);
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
    PrefaultRoom(track.times, want);
    PrefaultRoom(track.flow, want);
    PrefaultRoom(track.volume, want);
    PrefaultRoom(track.states, want);
  }
}

bool RecordParser::Finish() {
  if (error_) return false;
  if (!pending_.empty() || pendingNul_ || pendingLong_) EndPending();  // a last line without its end
  return !error_;  // an empty file (created, its header not yet written) holds no readings
}

bool RecordParser::EndPending() {
  const bool fits = Line(pending_, pendingLong_  ? std::optional(Fault::kLongLine)
                                   : pendingNul_ ? std::optional(Fault::kNulBytes)
                                                 : std::nullopt);
  pending_.clear();
  pendingNul_ = pendingLong_ = false;
  return fits;
}

// `damage` says what is wrong with a line known to be damaged, or is nothing.
bool RecordParser::Line(std::string_view line, std::optional<Fault> damage) {
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!damage && line.size() > kLongestLine) damage = Fault::kLongLine;
  if (fieldCount_ == 0) {
    if (damage != Fault::kNulBytes || !line.empty()) return Header(line, damage.has_value());
    Damage(LineFault(*damage));  // nothing but NUL bytes: the header is still to come
    return true;
  }
  if (damage) {
    Damage(LineFault(*damage));
    return true;
  }
  if (line.empty()) return true;
  if (auto why = Row(line))
    Damage(std::move(*why));
  else
    ++rows_;
  return true;
}

bool RecordParser::Header(std::string_view line, bool damaged) {
  if (lineNumber_ == 1 && line.substr(0, kBom.size()) == kBom) line.remove_prefix(kBom.size());
  fieldCount_ = damaged ? 0 : HeaderFields(line);
  if (fieldCount_ != 0) return true;
  return Fail(Fault::kNotAHeader, lineNumber_);
}

std::optional<RecordFault> RecordParser::Row(std::string_view line) {
  RowValues row;
  if (!QuickRow(line, fieldCount_, minute_, row))
    if (auto why = CheckedRow(line, fieldCount_, minute_, row)) return why;
  Track*& track = byAddress_[row.address];
  if (!track) track = &into_[static_cast<int>(row.address)];
  track->Append(row.time, row.flow, row.volume, row.state);
  return std::nullopt;
}

void RecordParser::Damage(RecordFault why) {
  if (damaged_.count == 0) {
    why.line = lineNumber_;
    damaged_.why = std::move(why);
  }
  ++damaged_.count;
  if (damaged_.first.size() < kNamedLines) damaged_.first.push_back(lineNumber_);
}

bool RecordParser::Fail(Fault kind, std::int64_t line) {
  error_ = LineFault(kind);
  error_->file = name_;
  error_->line = line;
  return false;
}

namespace {

std::string Reason(const RecordFault& fault) {
  switch (fault.kind) {
    case Fault::kCannotOpen:
      return "cannot be read: " + std::generic_category().message(fault.error);
    case Fault::kReadFailed:
      return "read failed: " + std::generic_category().message(fault.error);
    case Fault::kNotAHeader:
      return "not the header of a record of readings (" + std::string(kColumns) + "[,reason][,raw])";
    case Fault::kCancelled:
      return "cancelled";
    case Fault::kOutOfMemory:
      return "out of memory";
    case Fault::kUnexpected:
      return "unexpected failure";
    case Fault::kLongLine:
      return "longer than any line of a record";
    case Fault::kNulBytes:
      return "NUL bytes";
    case Fault::kOpenQuote:
      return "a quoted field is not closed";
    case Fault::kFieldCount:
      return std::to_string(fault.found) + " fields where the header names " + std::to_string(fault.expected);
    case Fault::kTooManyFields:
      return "more fields than the header names";
    case Fault::kBadTime:
      return "the time '" + fault.text + "' is not of the form 2026-12-12T20:30:00Z";
    case Fault::kBadAddress:
      return "the address '" + fault.text + "' is not a number from 0 to 255";
    case Fault::kNoState:
      return "the state is empty";
    case Fault::kNotANumber:
      return "'" + fault.text + "' in column " + std::to_string(fault.column) + " is not a number";
  }
  return "unexpected failure";
}

}  // namespace

std::string Describe(const RecordFault& fault) {
  std::string text = fault.file;
  if (fault.line > 0) {
    text += text.empty() ? "line " : ", line ";
    text += std::to_string(fault.line);
  }
  if (!text.empty()) text += ": ";
  return text + Reason(fault);
}

std::string Describe(const DamagedLines& damaged) {
  std::string text = damaged.file + ": " + std::to_string(damaged.count) +
                     (damaged.count == 1 ? " damaged line skipped: " : " damaged lines skipped: ");
  for (std::size_t i = 0; i < damaged.first.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(damaged.first[i]);
  }
  if (damaged.count > static_cast<std::int64_t>(damaged.first.size())) text += ", …";
  if (damaged.why) text += " (" + Describe(*damaged.why) + ")";
  return text;
}

namespace {

LoadedRecord LoadFiles(const std::vector<std::string>& paths, const LoadProgress& progress) {
  LoadedRecord result;
  std::vector<std::int64_t> sizes;
  std::int64_t total = 0;
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
      result.error = RecordFault{.kind = Fault::kCannotOpen, .file = path, .error = errno};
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
        result.error = RecordFault{.kind = Fault::kCancelled};
        break;
      }
    }
    if (!result.error && file.bad())
      result.error = RecordFault{.kind = Fault::kReadFailed, .file = path, .error = errno};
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

}  // namespace

LoadedRecord LoadRecord(const std::vector<std::string>& paths, const LoadProgress& progress) {
  try {
    return LoadFiles(paths, progress);
  } catch (const std::bad_alloc&) {  // the tracks it held are freed by now
    return LoadedRecord{.error = RecordFault{.kind = Fault::kOutOfMemory}};
  }
}

}  // namespace records
