/*
 * Implements the reading and address writers for the table, CSV and JSON formats.
 * MakeReadingWriter picks the writer for a format, and each writer flushes after every line so a
 * program reading a pipe sees each reading at once. The CSV and table writers put their header
 * before the first row, tracked by headerDone_. JsonLine builds one object of decoded values, with
 * null for each value that is absent.
 */
#include "flowbus/Output.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include "meterdecode/MeterDecode.h"

namespace flowbus {
namespace {

template <typename T>
nlohmann::json JsonValue(const std::optional<T>& value) {
  // An absent value becomes JSON null rather than a default number.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

class CsvWriter : public ReadingWriter {
 public:
  CsvWriter(std::ostream& out, bool raw) : out_(out), raw_(raw) {}
  void Write(const Reading& reading) override {
    // The header goes out once, before the first row only.
    if (!headerDone_) out_ << CsvHeader(raw_) << '\n';
    headerDone_ = true;
    out_ << CsvRow(reading, raw_) << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
  bool raw_;
  bool headerDone_ = false;
};

class JsonWriter : public ReadingWriter {
 public:
  JsonWriter(std::ostream& out, bool raw) : out_(out), raw_(raw) {}
  // JSON lines carry their names in each object, so there is no header.
  void Write(const Reading& reading) override { out_ << JsonLine(reading, raw_) << '\n' << std::flush; }

 private:
  std::ostream& out_;
  bool raw_;
};

// The window's cell texts without their padding, in columns for a terminal.
class TableWriter : public ReadingWriter {
 public:
  TableWriter(std::ostream& out, bool raw, const std::string& decimalPoint)
      : out_(out), raw_(raw), decimalPoint_(QString::fromStdString(decimalPoint)) {}

  void Write(const Reading& reading) override {
    if (!headerDone_) {
      // The RAW heading appears only when raw bytes are shown.
      Line({"ADDR", "DN", "STATE", "FLOW m³/h", "VOLUME m³", "HOURS"}, raw_ ? "RAW" : "");
    }
    headerDone_ = true;
    const ReadingValues values = Decode(reading);
    QString state = QString::fromStdString(values.stateText);
    // A reason follows the state in the same cell, as "state: reason".
    if (!values.reasonText.empty()) state += QStringLiteral(": ") + QString::fromStdString(values.reasonText);
    // An unanswered reading keeps blank DN, flow, volume and hours cells.
    QStringList cells{QString::number(reading.address), "", state, "", "", ""};
    if (reading.answered) {
      // Decoded with the user's decimal point; the texts come padded, so they are trimmed before
      // being laid into columns.
      const meterdecode::MeterReading texts = meterdecode::DecodeMeter(reading.data, decimalPoint_);
      cells[1] = values.dn ? QString::number(*values.dn) : QStringLiteral("-");
      cells[3] = texts.flow.trimmed();
      cells[4] = texts.volume.trimmed();
      cells[5] = texts.hours.trimmed();
    }
    Line(cells, raw_ && reading.answered ? QString::fromStdString(RawHex(reading.data)) : "");
  }

 private:
  void Line(const QStringList& cells, const QString& raw) {
    // One width per column; the state is left-aligned, the rest right-aligned.
    static constexpr int kWidths[] = {4, 4, 14, 14, 19, 10};
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
      const bool leftAligned = i == 2;
      line += i == 0 ? QString() : QStringLiteral("  ");
      line += leftAligned ? cells[i].leftJustified(kWidths[i]) : cells[i].rightJustified(kWidths[i]);
    }
    if (!raw.isEmpty()) line += QStringLiteral("  ") + raw;
    while (line.endsWith(' ')) line.chop(1);
    out_ << line.toStdString() << '\n' << std::flush;
  }

  std::ostream& out_;
  bool raw_;
  QString decimalPoint_;
  bool headerDone_ = false;
};

class AddressLines : public AddressWriter {
 public:
  AddressLines(std::ostream& out, Format format) : out_(out), format_(format) {}
  void Write(std::uint8_t address) override {
    // CSV gets an "address" header once, and JSON gets one object per line. The cast prints
    // uint8_t as a number, which a stream would otherwise write as a character.
    if (format_ == Format::kCsv && !headerDone_) out_ << "address\n";
    headerDone_ = true;
    if (format_ == Format::kJson)
      out_ << nlohmann::json{{"address", address}}.dump() << '\n';
    else
      out_ << static_cast<int>(address) << '\n';
    out_ << std::flush;
  }

 private:
  std::ostream& out_;
  Format format_;
  bool headerDone_ = false;
};

}  // namespace

std::string JsonLine(const Reading& reading, bool raw) {
  const ReadingValues v = Decode(reading);
  nlohmann::ordered_json line{
      {"time", IsoUtc(reading.time)},
      {"address", reading.address},
      {"state", v.stateCode},
      {"state_text", v.stateText},
      {"dn", JsonValue(v.dn)},
      {"flow_m3h", JsonValue(v.flow)},
      {"volume_m3", JsonValue(v.volume)},
      {"hours", JsonValue(v.hours)},
      {"flow_count", JsonValue(v.flowCount)},
      {"volume_count", JsonValue(v.volumeCount)},
      {"reason", v.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.reason)}};
  // The raw key exists only with raw, and is null for a reading that did not answer.
  if (raw) line["raw"] = reading.answered ? nlohmann::json(RawHex(reading.data)) : nlohmann::json(nullptr);
  return line.dump();
}

std::unique_ptr<ReadingWriter> MakeReadingWriter(Format format, std::ostream& out, bool raw,
                                                 const std::string& decimalPoint) {
  switch (format) {
    case Format::kCsv:
      return std::make_unique<CsvWriter>(out, raw);
    case Format::kJson:
      return std::make_unique<JsonWriter>(out, raw);
    case Format::kTable:
      // kTable, and any value the switch does not name, falls through to the table writer.
      break;
  }
  return std::make_unique<TableWriter>(out, raw, decimalPoint);
}

std::unique_ptr<AddressWriter> MakeAddressWriter(Format format, std::ostream& out) {
  return std::make_unique<AddressLines>(out, format);
}

}  // namespace flowbus
