/*
 * Turns a reading into CSV text. CsvRow decodes the reading once and formats each optional value
 * through Field: doubles in fixed notation, integers via to_string, and an empty field when the
 * value is absent. The state text is quoted only when it holds a comma, quote or line end. The
 * reason and raw columns are added only when asked, matching CsvHeader's choice.
 */
#include "records/CsvFormat.h"

#include <charconv>

namespace records {
namespace {

// Shortest text that reads back as the same double, never in exponent form.
std::string NumberText(double value) {
  char text[64];
  // Without a precision, to_chars writes the shortest fixed-notation text that reads back to the
  // same double; result.ptr marks its end, since no terminator is written.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

template <typename T>
std::string Field(const std::optional<T>& value) {
  if (!value) return {};
  if constexpr (std::is_floating_point_v<T>)
    return NumberText(*value);
  else
    return std::to_string(*value);
}

std::string CsvQuoted(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string CsvHeader(bool raw, bool reason) {
  std::string header = "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count";
  if (reason) header += ",reason";
  return raw ? header + ",raw" : header;
}

std::string CsvRow(const Reading& reading, bool raw, bool reason) {
  const ReadingValues v = Decode(reading);
  std::string row = IsoUtc(reading.time) + "," + std::to_string(reading.address) + "," + v.stateCode + "," +
                    CsvQuoted(v.stateText) + "," + Field(v.dn) + "," + Field(v.flow) + "," + Field(v.volume) +
                    "," + Field(v.hours) + "," + Field(v.flowCount) + "," + Field(v.volumeCount);
  if (reason) row += "," + v.reason;
  if (raw) {
    // The comma comes even when the meter did not answer, so the row keeps the header's field
    // count with an empty raw field.
    row += ',';
    if (reading.answered) row += RawHex(reading.data);
  }
  return row;
}

}  // namespace records
