// The MQTT spool on the disk: what it gives back after a restart, what a
// damaged file costs, and who may use it.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "flowbus/mqtt/Spool.h"
#include "tests/flowbus/Unprivileged.h"

namespace flowbus::mqtt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("flowbus-spool-" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Spool::Opened Open() {
    auto opened = Spool::Open(dir.string());
    EXPECT_TRUE(std::holds_alternative<Spool::Opened>(opened)) << std::get<os::SpoolRefusal>(opened).why;
    return std::holds_alternative<Spool::Opened>(opened) ? std::move(std::get<Spool::Opened>(opened))
                                                         : Spool::Opened{};
  }
  static Spool::Record Record(std::uint64_t seq) {
    return {seq, "site/bus1/" + std::to_string(seq), R"({"address":)" + std::to_string(seq) + "}"};
  }
  static std::vector<std::uint64_t> Seqs(const Spool::Opened& opened) {
    std::vector<std::uint64_t> seqs;
    for (const auto& record : opened.pending) seqs.push_back(record.seq);
    return seqs;
  }
  static std::string Line(std::uint64_t seq) {
    const auto r = Record(seq);
    return "R " + std::to_string(seq) + "\t" + r.topic + "\t" + r.payload + "\n";
  }
  void Write(const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "mqtt.spool", std::ios::binary) << text;
  }
  std::string Contents() const {
    std::ifstream in(dir / "mqtt.spool", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
};

TEST_F(SpoolTest, AReopenedSpoolHoldsWhatWasNotAcknowledgedInOrder) {
  {
    Spool::Opened first = Open();
    EXPECT_TRUE(first.pending.empty());
    for (std::uint64_t seq = 1; seq <= 5; ++seq) EXPECT_FALSE(first.spool->Add(Record(seq)));
    first.spool->Remove(2);
    first.spool->Remove(4);
  }
  Spool::Opened second = Open();
  EXPECT_THAT(Seqs(second), ElementsAre(1, 3, 5));
  EXPECT_EQ(second.pending[1].topic, Record(3).topic);
  EXPECT_EQ(second.pending[1].payload, Record(3).payload);
  EXPECT_TRUE(second.problems.empty());
  EXPECT_EQ(fs::file_size(dir / "mqtt.spool"), Line(1).size() + Line(3).size() + Line(5).size());
}

// A power cut ends the file inside its last line, or leaves zeros where a
// line should be: only that line is lost, and the user is told.
TEST_F(SpoolTest, ADamagedFileCostsOnlyTheDamagedRecords) {
  const std::string cut = Line(2).substr(0, 12);
  const struct {
    std::string text;
    std::vector<std::uint64_t> pending;
    std::string problem;
  } cases[] = {
      {Line(1) + cut, {1}, "was cut off (a power loss?); that one reading is lost"},
      {Line(1) + Line(2) + "A 2\nA 1", {1}, ""},  // an acknowledgement cut: sent again, nothing lost
      {Line(1) + std::string(8, '\0') + "\n" + Line(3), {1, 3}, "1 damaged records"},
      {Line(1) + "R 2\tsite/bus1/2\t{\"address\":\n" + Line(3), {1, 3}, "1 damaged records"},
      // a reading cut before its line end, the next glued to it: one damaged line, never a payload
      {Line(1) + Line(2).substr(0, Line(2).size() - 1) + Line(3) + Line(4), {1, 4}, "1 damaged records"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    Write(c.text);
    {
      Spool::Opened opened = Open();
      EXPECT_EQ(Seqs(opened), c.pending) << c.text;
      if (c.problem.empty())
        EXPECT_TRUE(opened.problems.empty()) << c.text;
      else
        EXPECT_THAT(opened.problems, ElementsAre(HasSubstr(c.problem))) << c.text;
      EXPECT_FALSE(opened.spool->Add(Record(9)));  // after the damage, not glued to it
    }
    std::vector<std::uint64_t> after = c.pending;
    after.push_back(9);
    EXPECT_EQ(Seqs(Open()), after) << c.text;
    fs::remove_all(dir);
  }
}

// The file size limit stands in for a full disk: write stops part-way with
// EFBIG (SIGXFSZ ignored), as it does with ENOSPC.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before_);
  }
  ~FileSizeLimit() { Set(before_.rlim_cur); }
  void Set(rlim_t bytes) {
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void Lift() { Set(before_.rlim_cur); }

 private:
  rlimit before_{};
};

// The disk fills up mid-line during an outage, then has room again: each
// line it cut (a reading's, an acknowledgement's) is cut back off, so after a
// restart every reading the spool took comes out once, in order, as written.
TEST_F(SpoolTest, ADiskFullMidLineLeavesNoCutLineBehind) {
  FileSizeLimit limit;
  {
    Spool::Opened first = Open();
    ASSERT_FALSE(first.spool->Add(Record(1)));
    ASSERT_FALSE(first.spool->Add(Record(2)));
    limit.Set(fs::file_size(dir / "mqtt.spool") + 2);  // room for "R " or "A " only
    const auto refused = first.spool->Add(Record(3));
    first.spool->Remove(1);
    const auto refusedAgain = first.spool->Add(Record(4));
    limit.Lift();
    EXPECT_THAT(refused.value_or(""), HasSubstr("File too large"));
    EXPECT_TRUE(refusedAgain);
    EXPECT_EQ(Contents(), Line(1) + Line(2));

    EXPECT_FALSE(first.spool->Add(Record(5)));
    first.spool->Remove(2);
    EXPECT_FALSE(first.spool->Add(Record(6)));
    EXPECT_EQ(Contents(), Line(1) + Line(2) + Line(5) + "A 2\n" + Line(6));
  }
  Spool::Opened second = Open();
  EXPECT_THAT(Seqs(second), ElementsAre(1, 5, 6));
  EXPECT_TRUE(second.problems.empty());
  for (const auto& record : second.pending) {
    EXPECT_EQ(record.topic, Record(record.seq).topic);
    EXPECT_EQ(record.payload, Record(record.seq).payload);
  }
}

TEST_F(SpoolTest, OneProcessAtATimeAndNoLinkFollowed) {
  Spool::Opened first = Open();
  auto second = Spool::Open(dir.string());
  ASSERT_TRUE(std::holds_alternative<os::SpoolRefusal>(second));
  EXPECT_THAT(std::get<os::SpoolRefusal>(second).why, HasSubstr("another flowbus uses"));
  EXPECT_TRUE(std::get<os::SpoolRefusal>(second).lasting);  // two watches configured alike
  first.spool.reset();

  // A link planted in the directory is neither followed nor written through.
  const fs::path target =
      fs::path(::testing::TempDir()) / ("flowbus-spool-target-" + std::to_string(::getpid()));
  std::ofstream(target) << "keep\n";
  fs::remove(dir / "mqtt.spool");
  fs::create_symlink(target, dir / "mqtt.spool");
  auto linked = Spool::Open(dir.string());
  ASSERT_TRUE(std::holds_alternative<os::SpoolRefusal>(linked));
  EXPECT_TRUE(std::get<os::SpoolRefusal>(linked).lasting);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
  fs::remove(target);
}

// A spool that cannot be had for a while (its disk not mounted yet, not
// writable for now) is no fault of the configuration, unlike a path that
// names no directory.
TEST_F(SpoolTest, ARefusalLastsOnlyWhenThePathIsWrong) {
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x\n";
  fs::create_directories(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const struct {
    const char* name;
    fs::path spool;
    bool lasting;
    const char* why;
  } cases[] = {
      {"a folder not mounted yet", dir / "mnt" / "spool", false, "No such file or directory"},
      {"a folder it may not write", dir / "read-only" / "spool", false, "Permission denied"},
      {"a file where a folder goes", dir / "file" / "spool", true, "Not a directory"},
      {"a file as the spool's folder", dir / "file", true, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AsUnprivileged([&] {
      auto opened = Spool::Open(c.spool.string());
      ASSERT_TRUE(std::holds_alternative<os::SpoolRefusal>(opened));
      const auto& refused = std::get<os::SpoolRefusal>(opened);
      EXPECT_EQ(refused.lasting, c.lasting) << refused.why;
      EXPECT_THAT(refused.why, HasSubstr(c.why));
    });
  }
}

}  // namespace
}  // namespace flowbus::mqtt
