// The CSV record: header once, appended to and never truncated, refused
// before anything is sent when it cannot be used.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "records/CsvFormat.h"
#include "records/CsvLog.h"

namespace records {
namespace {

using ::testing::HasSubstr;

class CsvLogTest : public ::testing::Test {
 protected:
  CsvLogTest()
      : dir_(std::filesystem::temp_directory_path() / ("flowbus-csv-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~CsvLogTest() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static Reading At(int second, std::uint8_t address) {
    return Reading{WallTime(std::chrono::seconds(1796947200 + second)), address, false, {}};
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(CsvLogTest, HeaderOnceThenRowsAcrossRuns) {
  const std::string path = Path("r.csv");
  for (int run = 0; run < 2; ++run) {
    auto log = CsvLog::Open(path, false);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(log));
    EXPECT_FALSE(std::get<std::unique_ptr<CsvLog>>(log)->Append(At(run, 7)));
  }
  EXPECT_EQ(Contents(path),
            CsvHeader(false) + "\n" + CsvRow(At(0, 7), false) + "\n" + CsvRow(At(1, 7), false) + "\n");
}

TEST_F(CsvLogTest, ACutLastRowIsEndedBeforeTheNext) {
  const std::string path = Path("cut.csv");
  Write(path, CsvHeader(false) + "\n2026-12-11T00:00:00Z,7,no_ans");
  auto log = CsvLog::Open(path, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(log));
  EXPECT_FALSE(std::get<std::unique_ptr<CsvLog>>(log)->Append(At(5, 7)));
  EXPECT_EQ(Contents(path),
            CsvHeader(false) + "\n2026-12-11T00:00:00Z,7,no_ans\n" + CsvRow(At(5, 7), false) + "\n");
}

TEST_F(CsvLogTest, RefusesFilesItCannotUseAndLeavesThemAsTheyWere) {
  const std::string other = Path("other.csv");
  Write(other, "a,b,c\n1,2,3\n");
  const std::string withRaw = Path("raw.csv");
  Write(withRaw, CsvHeader(true) + "\n");
  const std::pair<std::string, std::string> cases[] = {
      {Path("missing/dir/r.csv"), "cannot write the CSV file"},
      {Path(""), "cannot write the CSV file"},  // a directory
      {other, "has other columns"},
      {withRaw, "has other columns than flowbus writes without --raw"},
  };
  for (const auto& [path, why] : cases) {
    auto log = CsvLog::Open(path, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(log)) << path;
    EXPECT_THAT(std::get<std::string>(log), HasSubstr(why));
  }
  EXPECT_EQ(Contents(other), "a,b,c\n1,2,3\n");
}

}  // namespace
}  // namespace records
