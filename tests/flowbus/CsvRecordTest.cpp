// `watch --csv` with file names by date: a file per period with its header,
// rows kept for a file that does not open and written once it does.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "flowbus/CsvRecord.h"

namespace flowbus {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CsvRecordTest : public ::testing::Test {
 protected:
  CsvRecordTest()
      : dir_(std::filesystem::temp_directory_path() / ("flowbus-record-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~CsvRecordTest() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static Reading At(int y, unsigned m, unsigned d, std::uint8_t address = 7) {
    return Reading{WallTime(std::chrono::sys_days{std::chrono::year{y} / m / d}), address, false, {}};
  }
  std::unique_ptr<CsvRecord> Open(const std::string& pattern, WallTime now) {
    auto record = CsvRecord::Open(pattern, false, false, now,
                                  [this](Priority, const std::string& note) { notes.push_back(note); });
    if (auto* why = std::get_if<std::string>(&record)) ADD_FAILURE() << *why;
    return std::move(std::get<std::unique_ptr<CsvRecord>>(record));
  }

  std::vector<std::string> notes;

 private:
  std::filesystem::path dir_;
};

TEST_F(CsvRecordTest, APatternGivesAFilePerMonthEachWithItsHeaderNeverTruncated) {
  const std::string pattern = Path("site1-%Y-%m.csv");
  for (int run = 0; run < 2; ++run) {  // a second run appends to the same files
    auto record = Open(pattern, At(2026, 11, 30).time);
    record->Take(At(2026, 11, 30));
    record->Take(At(2026, 12, 1));
    record->Take(At(2026, 12, 2));
    EXPECT_EQ(record->Finish(), 0u);
  }
  const std::string header = CsvHeader(false) + "\n";
  const auto row = [](const Reading& r) { return CsvRow(r, false) + "\n"; };
  EXPECT_EQ(Contents(Path("site1-2026-11.csv")), header + row(At(2026, 11, 30)) + row(At(2026, 11, 30)));
  EXPECT_EQ(Contents(Path("site1-2026-12.csv")), header + row(At(2026, 12, 1)) + row(At(2026, 12, 2)) +
                                                     row(At(2026, 12, 1)) + row(At(2026, 12, 2)));
  EXPECT_THAT(notes, IsEmpty());
}

TEST_F(CsvRecordTest, ReadingsForAFileThatDoesNotOpenAreKeptAndWrittenOnceItDoes) {
  auto refused = CsvRecord::Open(Path("%Y/%m.csv"), false, false, At(2026, 12, 31).time, {});
  EXPECT_THAT(std::get<std::string>(refused), HasSubstr("cannot write the CSV file"));  // no folder 2026
  std::filesystem::create_directories(Path("2026"));
  auto record = Open(Path("%Y/%m.csv"), At(2026, 12, 31).time);
  record->Take(At(2026, 12, 31));
  record->Take(At(2027, 1, 1));
  record->Take(At(2027, 1, 1, 8));
  EXPECT_EQ(record->Unwritten(), 2u);
  ASSERT_EQ(notes.size(), 1u) << "said once";
  EXPECT_THAT(notes[0], HasSubstr("2027/01.csv' does not take rows"));
  std::filesystem::create_directories(Path("2027"));
  record->Retry();
  EXPECT_EQ(record->Unwritten(), 0u);
  EXPECT_EQ(Contents(Path("2027/01.csv")), CsvHeader(false) + "\n" + CsvRow(At(2027, 1, 1), false) + "\n" +
                                               CsvRow(At(2027, 1, 1, 8), false) + "\n");
  EXPECT_THAT(notes.back(), HasSubstr("takes rows again"));

  record->Take(At(2028, 1, 1));  // no folder 2028: kept to the end, and counted
  EXPECT_EQ(record->Finish(), 1u);
}

TEST_F(CsvRecordTest, AFileRemovedOrMovedAwayIsStartedAnewWithItsHeader) {
  const std::string path = Path("site.csv");
  auto record = Open(path, At(2026, 12, 1).time);
  record->Take(At(2026, 12, 1));
  std::filesystem::rename(path, Path("site-old.csv"));
  record->Take(At(2026, 12, 2));
  std::filesystem::remove(path);
  record->Take(At(2026, 12, 3));
  EXPECT_EQ(record->Finish(), 0u);
  EXPECT_EQ(Contents(Path("site-old.csv")), CsvHeader(false) + "\n" + CsvRow(At(2026, 12, 1), false) + "\n");
  EXPECT_EQ(Contents(path), CsvHeader(false) + "\n" + CsvRow(At(2026, 12, 3), false) + "\n");
  EXPECT_EQ(notes.size(), 2u);
}

TEST_F(CsvRecordTest, APatternTakesDateConversionsOnly) {
  EXPECT_FALSE(CsvPatternProblem("plain.csv"));
  EXPECT_FALSE(CsvPatternProblem("site-%Y-%m-%d_%H%M%%.csv"));
  for (const char* bad : {"site-%s.csv", "site-%n.csv", "site-%"})
    EXPECT_THAT(CsvPatternProblem(bad).value_or(""), HasSubstr("is not a date conversion")) << bad;
  EXPECT_EQ(CsvFileName("a-%Y-%m.csv", At(2026, 3, 9).time, false), "a-2026-03.csv");
}

}  // namespace
}  // namespace flowbus
