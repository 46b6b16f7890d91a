#include "records/RecordLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "records/CsvFormat.h"
#include "tests/support/MeterReadings.h"
#include "tests/support/TempTree.h"

namespace records {
namespace {

using test_support::kDn50Reading;
using test_support::With;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kHeader =
    "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count";
// 2026-12-12T00:00:00Z
const WallTime kMidnight{std::chrono::seconds(1796947200 + 86400)};

Reading At(WallTime time, std::uint8_t address, bool answered,
           const busops::MeterData& data = kDn50Reading<std::int32_t>) {
  return Reading{time, address, answered, data};
}

std::int64_t Ms(WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Parses text as one file; the error, or nothing.
std::optional<std::string> Parse(const std::string& text, Tracks& tracks, std::size_t pieceSize = 7) {
  RecordParser parser("r.csv", tracks);
  for (std::size_t at = 0; at < text.size(); at += pieceSize)
    if (!parser.Feed(std::string_view(text).substr(at, pieceSize))) return parser.Error();
  if (!parser.Finish()) return parser.Error();
  return std::nullopt;
}

// What the writer writes for a reading is what the loader reads back: the
// states, the blanks and the rounding of each kind of reading, in pieces that
// split lines anywhere.
TEST(RecordLoaderTest, ReadsBackWhatTheWriterWrites) {
  const busops::MeterData ok = kDn50Reading<std::int32_t>;
  const std::vector<Reading> readings = {
      At(kMidnight, 1, true, ok),
      At(kMidnight, 2, true, With(ok, 0, 1)),                  // error: no flow
      At(kMidnight, 3, true, With(ok, 11, 10)),                // deposits: "OK,отложения!" quoted
      At(kMidnight, 4, true, With(With(ok, 12, 0x0E), 2, 0)),  // no DN: raw counts, no m³
      At(kMidnight, 9, false),
      At(kMidnight + std::chrono::minutes(10), 1, true, ok),
  };
  for (bool raw : {false, true}) {
    std::string text = CsvHeader(raw) + "\n";
    for (const Reading& reading : readings) text += CsvRow(reading, raw) + "\n";
    Tracks tracks;
    ASSERT_EQ(Parse(text, tracks), std::nullopt) << text;
    ASSERT_EQ(tracks.size(), 5u);
    const Track& one = tracks.at(1);
    EXPECT_THAT(one.times, ElementsAre(Ms(kMidnight), Ms(kMidnight) + 600000));
    EXPECT_THAT(one.flow, ElementsAre(5.6243, 5.6243));
    EXPECT_THAT(one.volume, ElementsAre(12345.6789, 12345.6789));
    EXPECT_THAT(one.states, ElementsAre(State::kOk, State::kOk));
    EXPECT_TRUE(std::isnan(tracks.at(2).flow[0]));
    EXPECT_EQ(tracks.at(2).volume[0], 12345.6789);
    EXPECT_EQ(tracks.at(2).states[0], State::kError);
    EXPECT_EQ(tracks.at(3).states[0], State::kDeposits);
    EXPECT_EQ(tracks.at(3).flow[0], 5.6243);
    EXPECT_TRUE(std::isnan(tracks.at(4).flow[0]));
    EXPECT_TRUE(std::isnan(tracks.at(4).volume[0]));
    EXPECT_EQ(tracks.at(9).states[0], State::kNoAnswer);
    EXPECT_TRUE(std::isnan(tracks.at(9).flow[0]) && std::isnan(tracks.at(9).volume[0]));
  }
}

TEST(RecordLoaderTest, TimesAreUtcSecondsOfAnyDate) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"2028-02-29T23:59:59Z", 1835481599000},
      {"2026-12-12T20:30:00Z", 1797107400000},
  };
  for (const auto& [text, ms] : cases) {
    Tracks tracks;
    std::string file = kHeader + "\n";
    file += text + ",1,ok,OK,50,1,2,3,4,5\n";
    ASSERT_EQ(Parse(file, tracks), std::nullopt) << text;
    EXPECT_THAT(tracks.at(1).times, ElementsAre(ms)) << text;
  }
}

// The headers the writers have used, a spreadsheet's byte-order mark, CRLF
// line ends, empty lines, a state code of a later version.
TEST(RecordLoaderTest, AcceptsEveryHeaderTheWritersUse) {
  const std::string row = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6243,12345.6789,1234.5,1000,123456789";
  const std::vector<std::pair<std::string, std::string>> files = {
      {kHeader + "\n", row + "\n"},
      {kHeader + ",raw\n", row + ",00E80339300015CD5B07003207\n"},
      {kHeader + ",reason\n", row + ",\n"},
      {kHeader + ",reason,raw\n", row + ",,00E8\n"},
      {"\xEF\xBB\xBF" + kHeader + "\r\n", row + "\r\n\r\n"},
      {kHeader + "\n\n", row + "\n\n"},
      {kHeader + "\n", "2026-12-12T00:00:00Z,5,stuck,\"Stuck, \"\"really\"\"\",50,5.6243,12345.6789,,,\n"},
  };
  for (const auto& [header, rows] : files) {
    Tracks tracks;
    ASSERT_EQ(Parse(header + rows, tracks), std::nullopt) << header;
    ASSERT_EQ(tracks.count(5), 1u) << header;
    EXPECT_EQ(tracks.at(5).volume[0], 12345.6789) << header;
  }
}

struct Refused {
  std::string text;
  std::string why;
};

TEST(RecordLoaderTest, AnotherFormatIsRefusedNamingTheLine) {
  const std::string good = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1\n";
  const std::vector<Refused> cases = {
      {"address\n1\n", "r.csv, line 1: not the header of a record of readings"},
      {"{\"time\":\"2026-12-12T00:00:00Z\",\"address\":5}\n", "r.csv, line 1: not the header"},
      {"time;address;state\n", "r.csv, line 1: not the header"},
      {"\n" + kHeader + "\n", "r.csv, line 1: not the header"},
      {kHeader + ",extra\n", "r.csv, line 1: not the header"},
      {kHeader + "\n" + good + "2026-12-12T00:10:00Z,5,ok,OK,50,5.6,1.5\n" + good,
       "r.csv, line 3: 7 fields where the header names 10"},
      {kHeader + "\n" + good + good + ",,,,,,,,,,,,,,\n", "line 4: more fields than the header names"},
      {kHeader + "\n12.12.2026 00:00,5,ok,OK,50,5.6,1.5,1.5,1,1\n",
       "line 2: the time '12.12.2026 00:00' is not"},
      {kHeader + "\n2026-13-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1\n", "line 2: the time"},
      {kHeader + "\n2026-12-12T00:00:00Z,256,ok,OK,50,5.6,1.5,1.5,1,1\n", "line 2: the address '256'"},
      {kHeader + "\n2026-12-12T00:00:00Z,-1,ok,OK,50,5.6,1.5,1.5,1,1\n", "line 2: the address '-1'"},
      {kHeader + "\n2026-12-12T00:00:00Z,5,ok,OK,50,5;6,1.5,1.5,1,1\n",
       "line 2: '5;6' in column 6 is not a number"},
      {kHeader + "\n2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5 m3,1.5,1,1\n", "line 2: '1.5 m3' in column 7"},
      {kHeader + "\n2026-12-12T00:00:00Z,5,,OK,50,5.6,1.5,1.5,1,1\n", "line 2: the state is empty"},
      {kHeader + "\n2026-12-12T00:00:00Z,5,ok,\"OK,50,5.6,1.5,1.5,1,1\n" + good,
       "line 2: a quoted field is not closed"},
  };
  for (const Refused& c : cases) {
    Tracks tracks;
    const auto error = Parse(c.text, tracks);
    ASSERT_TRUE(error.has_value()) << c.text;
    EXPECT_THAT(*error, HasSubstr(c.why)) << c.text;
  }
}

// A write cut short leaves a last line without its end: it is no reason to
// refuse the record. A last line that is whole but unended is a reading.
TEST(RecordLoaderTest, AnUnendedLastLineIsReadWhenWholeAndIgnoredWhenCut) {
  const std::string row = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1";
  Tracks cut;
  EXPECT_EQ(Parse(kHeader + "\n" + row + "\n2026-12-12T00:10:00Z,5,o", cut), std::nullopt);
  EXPECT_EQ(cut.at(5).size(), 1u);
  Tracks whole;
  EXPECT_EQ(Parse(kHeader + "\n" + row + "\n" + row, whole), std::nullopt);
  EXPECT_EQ(whole.at(5).size(), 2u);
  Tracks emptyFile;  // created, its header not yet written
  EXPECT_EQ(Parse("", emptyFile), std::nullopt);
  EXPECT_TRUE(emptyFile.empty());
}

class RecordFilesTest : public ::testing::Test {
 protected:
  std::string Write(const QString& name, const std::vector<std::string>& rows) {
    std::string text = kHeader + "\n";
    for (const std::string& row : rows) text += row + "\n";
    return tree.Write(name, QByteArray::fromStdString(text)).toStdString();
  }
  test_support::TempTree tree;
};

// The files of a monthly pattern, in any order: one track per meter, in time order.
TEST_F(RecordFilesTest, MonthlyFilesLoadTogetherInTimeOrder) {
  const std::string december = Write(
      "site-2026-12.csv",
      {"2026-12-31T23:50:00Z,1,ok,OK,50,2,20,1,1,1", "2026-12-31T23:50:00Z,2,no_answer,Нет связи,,,,,,"});
  const std::string january = Write("site-2027-01.csv", {"2027-01-01T00:00:00Z,1,ok,OK,50,3,30,1,1,1"});
  const std::string empty = tree.Write("site-2027-02.csv").toStdString();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const LoadedRecord record =
      LoadRecord({january, december, empty}, [&](std::int64_t done, std::int64_t total) {
        progress.emplace_back(done, total);
        return true;
      });
  ASSERT_EQ(record.error, std::nullopt);
  EXPECT_EQ(record.rows, 3);
  ASSERT_EQ(record.tracks.size(), 2u);
  EXPECT_THAT(record.tracks.at(1).volume, ElementsAre(20, 30));
  EXPECT_EQ(record.tracks.at(1).times[1] - record.tracks.at(1).times[0], 600000);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);
}

TEST_F(RecordFilesTest, OneBadFileRefusesTheLoadNamingIt) {
  const std::string good = Write("a.csv", {"2026-12-12T00:00:00Z,1,ok,OK,50,2,20,1,1,1"});
  const std::string bad = tree.Write("b.csv", "address\n1\n").toStdString();
  const LoadedRecord record = LoadRecord({good, bad});
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(*record.error,
            bad + ", line 1: not the header of a record of readings (" + kHeader + "[,reason][,raw])");
  EXPECT_TRUE(record.tracks.empty());

  const LoadedRecord missing = LoadRecord({tree.Path("none.csv").toStdString()});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_THAT(*missing.error, HasSubstr("none.csv: cannot be read: No such file or directory"));
}

TEST_F(RecordFilesTest, AFileWithoutLineEndsIsRefusedWithoutReadingItIntoMemory) {
  const std::string blob = tree.Write("image.csv", QByteArray(3 << 20, 'x')).toStdString();
  const LoadedRecord record = LoadRecord({blob});
  EXPECT_EQ(record.error, blob + ", line 1: longer than any line of a record");
}

TEST_F(RecordFilesTest, ACancelledLoadHoldsNothing) {
  const std::vector<std::string> rows(30000, "2026-12-12T00:00:00Z,1,ok,OK,50,2,20,1,1,1");
  const std::string big = Write("big.csv", rows);  // more than one piece of reading
  const LoadedRecord record = LoadRecord({big}, [](std::int64_t, std::int64_t) { return false; });
  EXPECT_EQ(record.error, std::string(kLoadCancelled));
  EXPECT_TRUE(record.tracks.empty());
}

}  // namespace
}  // namespace records
