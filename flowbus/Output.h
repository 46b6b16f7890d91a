#pragma once
// How flowbus writes readings and addresses: a table for people (in the
// user's decimal separator), CSV and JSON lines for programs (always '.',
// numbers as numbers, the state as a code and as the window's text).
//
// CSV columns, header first:
//   time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count,reason[,raw]
// JSON: one object per line with the same names; a value the window leaves
// blank is null in JSON and an empty field in CSV.

#include <iosfwd>
#include <memory>
#include <string>

#include "records/CsvFormat.h"
#include "records/Reading.h"

namespace flowbus {

// flowbus's readings are the records the poller shares.
using records::CsvHeader;
using records::CsvRow;
using records::Decode;
using records::IsoUtc;
using records::RawHex;
using records::Reading;
using records::ReadingValues;
using records::WallTime;

enum class Format { kTable, kCsv, kJson };

class ReadingWriter {
 public:
  virtual ~ReadingWriter() = default;
  virtual void Write(const Reading& reading) = 0;  // the header goes before the first row
};

// `decimalPoint` is the table's separator; CSV and JSON ignore it.
std::unique_ptr<ReadingWriter> MakeReadingWriter(Format format, std::ostream& out, bool raw,
                                                 const std::string& decimalPoint);

std::string JsonLine(const Reading& reading, bool raw);

// Answering addresses, as `search` prints them.
class AddressWriter {
 public:
  virtual ~AddressWriter() = default;
  virtual void Write(std::uint8_t address) = 0;
};
std::unique_ptr<AddressWriter> MakeAddressWriter(Format format, std::ostream& out);

}  // namespace flowbus
