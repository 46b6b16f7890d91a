#include "records/RecordLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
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
using namespace std::string_literals;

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

// Parses text as one file; the error in flowbus's words, or nothing. `damaged` receives the lines skipped.
std::optional<std::string> Parse(const std::string& text, Tracks& tracks, std::size_t pieceSize = 7,
                                 DamagedLines* damaged = nullptr) {
  RecordParser parser("r.csv", tracks);
  bool fed = true;
  for (std::size_t at = 0; fed && at < text.size(); at += pieceSize)
    fed = parser.Feed(std::string_view(text).substr(at, pieceSize));
  if (fed) fed = parser.Finish();
  if (damaged) *damaged = parser.Damaged();
  if (fed) return std::nullopt;
  return parser.Error() ? Describe(*parser.Error()) : "no error given";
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

TEST(RecordLoaderTest, AnotherFormatIsRefusedNamingTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"address\n1\n", "r.csv, line 1: not the header of a record of readings"},
      {"{\"time\":\"2026-12-12T00:00:00Z\",\"address\":5}\n", "r.csv, line 1: not the header"},
      {"time;address;state\n", "r.csv, line 1: not the header"},
      {"\n" + kHeader + "\n", "r.csv, line 1: not the header"},
      {kHeader + ",extra\n", "r.csv, line 1: not the header"},
      {std::string(3, '\0') + "\n\n" + kHeader + "\n", "r.csv, line 2: not the header"},
      {kHeader + std::string(3, '\0') + "\n", "r.csv, line 1: not the header"},
      {std::string(100000, 'x'), "r.csv, line 1: longer than any line of a record"},
  };
  for (const auto& [text, why] : cases) {
    Tracks tracks;
    const auto error = Parse(text, tracks, 4096);
    ASSERT_TRUE(error.has_value()) << text.substr(0, 80);
    EXPECT_THAT(*error, HasSubstr(why)) << text.substr(0, 80);
  }
}

// A row that does not fit its header is skipped and named, whatever is
// wrong with it; the rows around it load.
TEST(RecordLoaderTest, ARowThatDoesNotFitIsSkippedAndNamed) {
  const std::string good = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-12-12T00:10:00Z,5,ok,OK,50,5.6,1.5", "line 3: 7 fields where the header names 10"},
      {",,,,,,,,,,,,,,", "line 3: more fields than the header names"},
      {"12.12.2026 00:00,5,ok,OK,50,5.6,1.5,1.5,1,1", "line 3: the time '12.12.2026 00:00' is not"},
      {"2026-13-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1", "line 3: the time"},
      {"2026-12-12T00:00:00Z,256,ok,OK,50,5.6,1.5,1.5,1,1", "line 3: the address '256'"},
      {"2026-12-12T00:00:00Z,-1,ok,OK,50,5.6,1.5,1.5,1,1", "line 3: the address '-1'"},
      {"2026-12-12T00:00:00Z,5,ok,OK,50,5;6,1.5,1.5,1,1", "line 3: '5;6' in column 6 is not a number"},
      {"2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5 m3,1.5,1,1", "line 3: '1.5 m3' in column 7"},
      {"2026-12-12T00:00:00Z,5,,OK,50,5.6,1.5,1.5,1,1", "line 3: the state is empty"},
      {"2026-12-12T00:00:00Z,5,ok,\"OK,50,5.6,1.5,1.5,1,1", "line 3: a quoted field is not closed"},
      {"2026-12-12T00:00:00Z,5,ok,OK\0,50,5.6,1.5,1.5,1,1"s, "line 3: NUL bytes"},
      {"2026-12-12T00:10:00Z,5,o" + std::string(5000, '\0'), "line 3: NUL bytes"},
      {std::string(200000, '\0'), "line 3: NUL bytes"},
      {std::string(100000, 'x'), "line 3: longer than any line of a record"},
  };
  for (const auto& [bad, why] : cases) {
    for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
      Tracks tracks;
      DamagedLines damaged;
      std::string text = kHeader;
      for (const std::string& line : {good, bad, good}) text.append("\n").append(line);
      text += "\n";
      ASSERT_EQ(Parse(text, tracks, piece, &damaged), std::nullopt) << why;
      EXPECT_EQ(tracks.at(5).size(), 2u) << why;
      EXPECT_EQ(damaged.count, 1) << why;
      EXPECT_THAT(damaged.first, ElementsAre(3)) << why;
      ASSERT_TRUE(damaged.why.has_value()) << why;
      EXPECT_THAT(Describe(*damaged.why), HasSubstr(why));
    }
  }
}

// Flow and volume come out as from_chars reads their text, whatever its
// length and wherever the row puts it: before a long tail of reason and raw,
// or a few bytes from the end of the line.
TEST(RecordLoaderTest, NumbersAreReadAsFromCharsReadsThem) {
  const std::vector<std::string> numbers = {"0",
                                            "7",
                                            "5.",
                                            ".5",
                                            "0.0000001",
                                            "12345678.9",
                                            "123456789",
                                            "1234567890123.45",
                                            "1234567890123456",
                                            "0.1234567890123456",
                                            "1e3",
                                            "-2.5"};
  for (const std::string& number : numbers) {
    std::string start = "2026-12-12T00:00:00Z,5,ok,OK,50,";
    start.append(number).append(",").append(number);
    const std::vector<std::pair<std::string, std::string>> files = {
        {kHeader, start + ",1234.5,1000,123456789"},
        {kHeader + ",reason,raw", start + ",1234.5,1000,123456789," + std::string(40, 'r') + ",00E8033930"},
        {kHeader, start + ",,,"},
    };
    double expected = 0;
    std::from_chars(number.data(), number.data() + number.size(), expected);
    for (auto [header, row] : files) {
      Tracks tracks;
      ASSERT_EQ(Parse(header + "\n" + row.append("\n"), tracks, 1 << 20), std::nullopt) << row;
      ASSERT_EQ(tracks.count(5), 1u) << row;
      EXPECT_EQ(tracks.at(5).flow[0], expected) << row;
      EXPECT_EQ(tracks.at(5).volume[0], expected) << row;
    }
  }
}

// A text that is no number, in any of the number columns, makes the row
// damage, named with the column; one a few bytes from the line's end too.
TEST(RecordLoaderTest, ANumberColumnWithoutANumberIsDamage) {
  const std::vector<std::string> good = {"50", "5.6", "12345.6789", "1234.5", "1000", "123456789"};
  for (const std::string text : {"1.2.3", ".", "1..2", "5x", "+5", "1 "}) {
    for (std::size_t column = 0; column < good.size(); ++column) {
      std::string row = "2026-12-12T00:00:00Z,5,ok,OK";
      for (std::size_t i = 0; i < good.size(); ++i) row += "," + (i == column ? text : good[i]);
      Tracks tracks;
      DamagedLines damaged;
      ASSERT_EQ(Parse(kHeader + "\n" + row.append("\n"), tracks, 1 << 20, &damaged), std::nullopt) << row;
      EXPECT_TRUE(tracks.empty()) << row;
      ASSERT_TRUE(damaged.why.has_value()) << row;
      EXPECT_EQ(Describe(*damaged.why),
                "line 2: '" + text + "' in column " + std::to_string(column + 5) + " is not a number")
          << row;
    }
  }
}

// What a power loss leaves: a row cut short that the next start ended with
// a line end and wrote after, and a tail of NUL bytes. Rows are counted from
// the header; the first few are named, then "…".
TEST(RecordLoaderTest, ACutRowMidFileAndANulTailAreSkippedAndTheRestLoads) {
  const std::string row = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1\n";
  std::string text = kHeader + "\n" + row + "2026-12-12T00:10:00Z,5,o\n";  // line 3 cut
  for (int i = 0; i < 6; ++i) text += row + "2026-12-12T00:2" + std::to_string(i) + ":00Z,5,ok,OK,5\n";
  text += row + std::string(70000, '\0');  // line 17 and the file's end: NUL bytes
  Tracks tracks;
  DamagedLines damaged;
  ASSERT_EQ(Parse(text, tracks, 1000, &damaged), std::nullopt);
  EXPECT_EQ(tracks.at(5).size(), 8u);
  EXPECT_EQ(damaged.count, 8);
  EXPECT_THAT(damaged.first, ElementsAre(3, 5, 7, 9, 11));
  EXPECT_EQ(Describe(damaged),
            "r.csv: 8 damaged lines skipped: 3, 5, 7, 9, 11, … (line 3: 3 fields where the header names 10)");

  DamagedLines one{"a.csv", 1, {4}, RecordFault{.kind = Fault::kNulBytes, .line = 4}};
  EXPECT_EQ(Describe(one), "a.csv: 1 damaged line skipped: 4 (line 4: NUL bytes)");
}

// Each program words what did not fit itself: the parser hands over what it
// found, not a sentence.
TEST(RecordLoaderTest, WhatDidNotFitIsHandedOverAsData) {
  const std::string row = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1\n";
  Tracks tracks;
  DamagedLines damaged;
  ASSERT_EQ(Parse(kHeader + "\n" + row + "2026-12-12T00:10:00Z,5,o\n" + row, tracks, 5, &damaged),
            std::nullopt);
  EXPECT_EQ(damaged.why, (RecordFault{.kind = Fault::kFieldCount, .line = 3, .found = 3, .expected = 10}));

  RecordParser refused("site/r.csv", tracks);
  EXPECT_FALSE(refused.Feed(row));
  EXPECT_EQ(refused.Error(), (RecordFault{.kind = Fault::kNotAHeader, .file = "site/r.csv", .line = 1}));
}

// A last line without its end is a reading when whole and a damaged line
// when cut. A file of nothing but NUL bytes (its blocks never written) holds
// no readings, and says so.
TEST(RecordLoaderTest, AnUnendedLastLineIsReadWhenWholeAndSkippedWhenCut) {
  const std::string row = "2026-12-12T00:00:00Z,5,ok,OK,50,5.6,1.5,1.5,1,1";
  Tracks cut;
  DamagedLines damaged;
  EXPECT_EQ(Parse(kHeader + "\n" + row + "\n2026-12-12T00:10:00Z,5,o", cut, 7, &damaged), std::nullopt);
  EXPECT_EQ(cut.at(5).size(), 1u);
  EXPECT_THAT(damaged.first, ElementsAre(3));
  Tracks whole;
  EXPECT_EQ(Parse(kHeader + "\n" + row + "\n" + row, whole, 7, &damaged), std::nullopt);
  EXPECT_EQ(whole.at(5).size(), 2u);
  EXPECT_EQ(damaged.count, 0);
  Tracks emptyFile;  // created, its header not yet written
  EXPECT_EQ(Parse("", emptyFile, 7, &damaged), std::nullopt);
  EXPECT_TRUE(emptyFile.empty());
  EXPECT_EQ(damaged.count, 0);
  Tracks zeroes;
  EXPECT_EQ(Parse(std::string(4096, '\0'), zeroes, 1000, &damaged), std::nullopt);
  EXPECT_TRUE(zeroes.empty());
  EXPECT_THAT(damaged.first, ElementsAre(1));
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

// Monthly files where one month has a row cut mid-file and another ends in
// NUL bytes: every other reading loads, and each file's damage is named.
TEST_F(RecordFilesTest, DamagedMonthlyFilesLoadTheRestAndNameTheSkippedLines) {
  const std::string october = Write("site-2026-10.csv", {"2026-10-31T23:50:00Z,1,ok,OK,50,2,10,1,1,1"});
  const std::string november = Write(
      "site-2026-11.csv", {"2026-11-30T23:40:00Z,1,ok,OK,50,2,20,1,1,1", "2026-11-30T23:50:00Z,1,ok,OK,5",
                           "2026-11-30T23:50:00Z,1,ok,OK,50,2,21,1,1,1"});
  const std::string december =
      tree.Write("site-2026-12.csv",
                 QByteArray::fromStdString(kHeader + "\n2026-12-31T23:50:00Z,1,ok,OK,50,2,30,1,1,1\n") +
                     QByteArray(8192, '\0'))
          .toStdString();
  const LoadedRecord record = LoadRecord({october, november, december});
  ASSERT_EQ(record.error, std::nullopt) << Describe(*record.error);
  EXPECT_EQ(record.rows, 4);
  EXPECT_THAT(record.tracks.at(1).volume, ElementsAre(10, 20, 21, 30));
  ASSERT_EQ(record.damaged.size(), 2u);
  EXPECT_EQ(Describe(record.damaged[0]),
            november + ": 1 damaged line skipped: 3 (line 3: 5 fields where the header names 10)");
  EXPECT_EQ(Describe(record.damaged[1]), december + ": 1 damaged line skipped: 3 (line 3: NUL bytes)");
}

// Daily files take about the room of their rows, as one file of them would:
// the tracks are not grown, and copied, file by file.
TEST_F(RecordFilesTest, ManyFilesTakeTheRoomOfTheirRows) {
  constexpr int kDays = 60, kRowsADay = 144;
  std::vector<std::string> days;
  for (int day = 0; day < kDays; ++day) {
    std::vector<std::string> rows;
    for (int i = 0; i < kRowsADay; ++i)
      for (int address : {1, 2})
        rows.push_back("2026-12-12T00:00:00Z," + std::to_string(address) + ",ok,OK,50,2,20,1,1,1");
    days.push_back(Write(QStringLiteral("day-%1.csv").arg(day), rows));
  }
  const LoadedRecord record = LoadRecord(days);
  ASSERT_EQ(record.error, std::nullopt);
  for (int address : {1, 2}) {
    const Track& track = record.tracks.at(address);
    ASSERT_EQ(track.size(), std::size_t{kDays * kRowsADay});
    EXPECT_LE(track.times.capacity(), track.size() * 11 / 10);
    EXPECT_LE(track.states.capacity(), track.size() * 11 / 10);
  }
}

TEST_F(RecordFilesTest, OneBadFileRefusesTheLoadNamingIt) {
  const std::string good = Write("a.csv", {"2026-12-12T00:00:00Z,1,ok,OK,50,2,20,1,1,1"});
  const std::string bad = tree.Write("b.csv", "address\n1\n").toStdString();
  const LoadedRecord record = LoadRecord({good, bad});
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(Describe(*record.error),
            bad + ", line 1: not the header of a record of readings (" + kHeader + "[,reason][,raw])");
  EXPECT_TRUE(record.tracks.empty());

  const LoadedRecord missing = LoadRecord({tree.Path("none.csv").toStdString()});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_THAT(Describe(*missing.error), HasSubstr("none.csv: cannot be read: No such file or directory"));
  EXPECT_EQ(missing.error->kind, Fault::kCannotOpen);
  EXPECT_EQ(missing.error->error, ENOENT);
}

TEST_F(RecordFilesTest, AFileWithoutLineEndsIsRefusedWithoutReadingItIntoMemory) {
  const std::string blob = tree.Write("image.csv", QByteArray(3 << 20, 'x')).toStdString();
  const LoadedRecord record = LoadRecord({blob});
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(Describe(*record.error), blob + ", line 1: longer than any line of a record");
}

TEST_F(RecordFilesTest, ACancelledLoadHoldsNothing) {
  const std::vector<std::string> rows(30000, "2026-12-12T00:00:00Z,1,ok,OK,50,2,20,1,1,1");
  const std::string big = Write("big.csv", rows);  // more than one piece of reading
  const LoadedRecord record = LoadRecord({big}, [](std::int64_t, std::int64_t) { return false; });
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(record.error->kind, Fault::kCancelled);
  EXPECT_TRUE(record.tracks.empty());
}

}  // namespace
}  // namespace records
