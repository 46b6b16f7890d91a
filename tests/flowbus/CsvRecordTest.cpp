// `watch --csv` with file names by date: a file per period with its header,
// rows kept for a file that does not open and written once it does.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "flowbus/CsvRecord.h"
#include "tests/flowbus/Unprivileged.h"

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
  // A reading at midnight UTC of the given day for the given address, 7 by default, with its other
  // fields false and empty.
  static Reading At(int y, unsigned m, unsigned d, std::uint8_t address = 7) {
    return Reading{WallTime(std::chrono::sys_days{std::chrono::year{y} / m / d}), address, false, {}};
  }
  // Open must succeed here: a refusal string is reported as a test failure, and every note is
  // collected in notes for later checks.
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
  // Opening on 30 November still sends the December rows to the December file, since each row's
  // file follows its own reading time; the second run appends, and each file keeps a single
  // header.
  for (int run = 0; run < 2; ++run) {  // a second run appends to the same files
    auto record = Open(pattern, At(2026, 11, 30).time);
    record->Take(At(2026, 11, 30));
    record->Take(At(2026, 12, 1));
    record->Take(At(2026, 12, 2));
    // Finish returns how many readings were never written, zero here.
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
  // The 2026 folder does not exist, so the file cannot open; the record is still returned, with
  // one note naming the file and the cause.
  auto record = Open(Path("%Y/%m.csv"), At(2026, 12, 31).time);  // no folder 2026 yet: not mounted
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "cannot write the CSV file '" + Path("2026/12.csv") +
                          "': No such file or directory; its readings are kept and written once it opens "
                          "(tried again after each poll)");
  record->Take(At(2026, 12, 31));
  // The kept reading counts as unwritten and brings no second note.
  EXPECT_EQ(record->Unwritten(), 1u);
  EXPECT_EQ(notes.size(), 1u) << "said once";
  std::filesystem::create_directories(Path("2026"));
  // Once the folder exists, Retry writes the header and the kept row.
  record->Retry();
  EXPECT_EQ(Contents(Path("2026/12.csv")), CsvHeader(false) + "\n" + CsvRow(At(2026, 12, 31), false) + "\n");
  notes.clear();

  // Rows for January 2027 go to 2027/01.csv, whose folder is missing too, so both are kept under
  // one new note.
  record->Take(At(2027, 1, 1));
  record->Take(At(2027, 1, 1, 8));
  EXPECT_EQ(record->Unwritten(), 2u);
  ASSERT_EQ(notes.size(), 1u) << "said once";
  EXPECT_THAT(notes[0], HasSubstr("2027/01.csv': No such file or directory; its readings are kept"));
  std::filesystem::create_directories(Path("2027"));
  record->Retry();
  EXPECT_EQ(record->Unwritten(), 0u);
  EXPECT_EQ(Contents(Path("2027/01.csv")), CsvHeader(false) + "\n" + CsvRow(At(2027, 1, 1), false) + "\n" +
                                               CsvRow(At(2027, 1, 1, 8), false) + "\n");
  // After writing them, the record notes that the file takes rows again.
  EXPECT_THAT(notes.back(), HasSubstr("takes rows again"));

  record->Take(At(2028, 1, 1));  // no folder 2028: kept to the end, and counted
  EXPECT_EQ(record->Finish(), 1u);
}

// What a restart cannot mend refuses the record; what may come right (a
// folder mounted later, a permission granted, a disk no longer read-only) is
// said, naming the file and the cause, and waited for.
TEST_F(CsvRecordTest, OnlyAFileThatCanNeverBeKeptIsRefusedAtTheStart) {
  std::ofstream(Path("other.csv")) << "date,value\n2026-12-01,5\n";
  std::ofstream(Path("plain")) << "x\n";
  std::filesystem::create_directories(Path("folder.csv"));
  std::filesystem::create_directories(Path("read-only"));
  // Only the owner may write in this folder; the case that uses it is marked unprivileged and run
  // through AsUnprivileged.
  std::filesystem::permissions(Path("read-only"),
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  const struct {
    const char* name;
    std::string pattern;
    std::string refusal;  // empty: kept, with this cause noted
    std::string noted;
    bool unprivileged = false;
  } cases[] = {
      {"a folder not mounted yet", Path("mnt/site.csv"), "", "No such file or directory"},
      {"a folder it may not write", Path("read-only/site.csv"), "", "Permission denied", true},
      {"a file of other columns", Path("other.csv"), "has other columns than flowbus writes", ""},
      {"a folder at the path", Path("folder.csv"), "Is a directory", ""},
      {"a file where a folder goes", Path("plain/site.csv"), "Not a directory", ""},
      {"a conversion that is no date", Path("site-%s.csv"), "is not a date conversion", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes.clear();
    const auto check = [&] {
      auto record = CsvRecord::Open(c.pattern, false, false, At(2026, 12, 1).time,
                                    [this](Priority, const std::string& note) { notes.push_back(note); });
      // A refusal comes back as the string alternative holding the reason; a kept case returns a
      // record with exactly one note, and a reading taken then is still unwritten at Finish.
      if (!c.refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::string>(record));
        EXPECT_THAT(std::get<std::string>(record), HasSubstr(c.refusal));
        return;
      }
      ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvRecord>>(record))
          << std::get<std::string>(record);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_THAT(notes[0], HasSubstr("'" + c.pattern + "': " + c.noted + "; its readings are kept"));
      auto& kept = *std::get<std::unique_ptr<CsvRecord>>(record);
      kept.Take(At(2026, 12, 1));
      EXPECT_EQ(kept.Finish(), 1u);
    };
    if (c.unprivileged)
      testing::AsUnprivileged(check);
    else
      check();
  }
}

// After the move the second reading starts a fresh site.csv, which is then removed, and the third
// starts another with its header; the moved file keeps only the first row, and the two restarts
// give two notes.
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
  // Plain names and %% pass; %s, %n and a lone trailing % are refused as not date conversions.
  EXPECT_FALSE(CsvPatternProblem("plain.csv"));
  EXPECT_FALSE(CsvPatternProblem("site-%Y-%m-%d_%H%M%%.csv"));
  for (const char* bad : {"site-%s.csv", "site-%n.csv", "site-%"})
    EXPECT_THAT(CsvPatternProblem(bad).value_or(""), HasSubstr("is not a date conversion")) << bad;
  // The month comes from the reading's time, zero padded: 9 March 2026 gives a-2026-03.csv.
  EXPECT_EQ(CsvFileName("a-%Y-%m.csv", At(2026, 3, 9).time, false), "a-2026-03.csv");
}

}  // namespace
}  // namespace flowbus
