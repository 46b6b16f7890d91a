// Numbers in CSV and JSON: '.' always, never in exponent form in CSV.

#include <gmock/gmock.h>

#include <locale>
#include <sstream>

#include "flowbus/Output.h"

namespace flowbus {
namespace {

using ::testing::HasSubstr;

// DN 10 (flow divisor 17778), flow count 1: 0.0000562... shown as 0.00006.
constexpr busops::MeterData kTinyFlow = {0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x00, 50,   0x01};

TEST(OutputTest, SmallAndLargeNumbersStayPlainDecimals) {
  const Reading reading{WallTime(std::chrono::seconds(0)), 3, true, kTinyFlow};
  EXPECT_EQ(CsvRow(reading, false), "1970-01-01T00:00:00Z,3,ok,OK,10,0.00006,42949.67295,0.5,1,4294967295,");
  EXPECT_THAT(JsonLine(reading, false),
              HasSubstr("\"flow_m3h\":6e-05,\"volume_m3\":42949.67295,\"hours\":0.5"));
}

// A C++ locale with a decimal comma and digit groups, as streams pick up.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return ' '; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(OutputTest, CsvAndJsonIgnoreTheProcessLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const Reading reading{WallTime(std::chrono::seconds(0)), 3, true, kTinyFlow};
  std::ostringstream csv, json;
  MakeReadingWriter(Format::kCsv, csv, false, ",")->Write(reading);
  MakeReadingWriter(Format::kJson, json, false, ",")->Write(reading);
  std::locale::global(previous);
  EXPECT_THAT(csv.str(), HasSubstr(",0.00006,42949.67295,0.5,1,4294967295,\n"));
  EXPECT_THAT(json.str(), HasSubstr("\"hours\":0.5,\"flow_count\":1,\"volume_count\":4294967295"));
}

}  // namespace
}  // namespace flowbus
