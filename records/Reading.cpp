/*
 * Decodes a reading through meterdecode into the values the window shows, and formats its time and
 * raw bytes. Decode fills only what the window displays. An unanswered reading gets just its state
 * and reason. An answered one gets state, hours and volume count. It also gets the flow count
 * unless in error, and DN and volume only with a nonzero DN code.
 */
#include "records/Reading.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "meterdecode/GridTexts.h"
#include "meterdecode/MeterDecode.h"
#include "meterdecode/MeterTables.h"
#include "meterdecode/NumberText.h"

namespace records {
namespace {

// The window's number texts use the decimal point given; with '.' they read
// back exactly as the number shown.
double Number(const QString& text) {
  const std::string s = text.toStdString();
  double value = 0;
  // On a parse failure from_chars leaves value untouched, so unparsable text reads as 0.
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

ReadingValues Decode(const Reading& reading) {
  ReadingValues v;
  if (!reading.answered) {
    v.stateCode = "no_answer";
    v.stateText = Trimmed(meterdecode::kStateNoLink);
    if (reading.reason) {
      v.reason = busproto::OutcomeCode(*reading.reason);
      v.reasonText = busproto::OutcomeText(*reading.reason);
    }
    return v;
  }
  const meterdecode::MeterBytes& bytes = reading.data;
  // The '.' decimal point is what lets Number read these texts back with from_chars.
  const meterdecode::MeterReading decoded = meterdecode::DecodeMeter(bytes, ".");
  const bool error = bytes[0] != 0;
  // Byte 0 nonzero means "error"; otherwise byte 11 above 10, say 11, gives "ok", and 10 or less
  // gives "deposits".
  v.stateCode = error ? "error" : bytes[11] > 10 ? "ok" : "deposits";
  v.stateText = Trimmed(decoded.state);
  v.hours = Number(decoded.hours);
  v.volumeCount = decoded.volumeCount;
  if (!error) v.flowCount = meterdecode::FlowCountOf(bytes[1], bytes[2]);
  // A DN code of 0 returns here, leaving dn, volume and flow empty.
  if (decoded.dnCode == 0) return v;
  v.dn = meterdecode::DnValues[static_cast<std::size_t>(decoded.dnCode)];
  v.volume = Number(decoded.volume);
  if (!error) v.flow = Number(decoded.flow);
  return v;
}

std::string IsoUtc(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RawHex(const busops::MeterData& data) {
  std::string hex;
  for (std::int32_t b : data) {
    char two[3];
    // Masking to the low byte prints a negative element as two digits, -1 as "FF".
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(b) & 0xFFu);
    hex += two;
  }
  return hex;
}

}  // namespace records
