// The CSV record: header once, appended to and never truncated, refused
// before anything is sent when it cannot be used.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <vector>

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

// A file begun before the reason column keeps its own columns, with --raw or
// without; a new file gets the reason.
TEST_F(CsvLogTest, AFileWithTheOlderHeaderIsAppendedInItsOwnColumns) {
  Reading missed = At(3, 9);
  missed.reason = busproto::Outcome::kEcho;
  for (const bool raw : {false, true}) {
    const std::string path = Path(raw ? "old-raw.csv" : "old.csv");
    const std::string tail = raw ? ",raw\n" : "\n";  // an unanswered reading's raw bytes are empty
    const std::string begun =
        "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count" + tail +
        "2026-12-11T00:00:00Z,7,no_answer,Нет связи,,,,,," + (raw ? ",\n" : "\n");
    Write(path, begun);
    auto log = CsvLog::Open(path, raw);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(log));
    EXPECT_FALSE(std::get<std::unique_ptr<CsvLog>>(log)->Append(missed));
    EXPECT_EQ(Contents(path),
              begun + "2026-12-11T00:00:03Z,9,no_answer,Нет связи,,,,,," + (raw ? ",\n" : "\n"));
  }
  const std::string fresh = Path("new.csv");
  auto log = CsvLog::Open(fresh, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(log));
  EXPECT_FALSE(std::get<std::unique_ptr<CsvLog>>(log)->Append(missed));
  EXPECT_EQ(Contents(fresh), CsvHeader(false) + "\n" + CsvRow(missed, false) + "\n");
  EXPECT_THAT(CsvRow(missed, false), ::testing::EndsWith(",no_answer,Нет связи,,,,,,,echo"));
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
    ASSERT_TRUE(std::holds_alternative<FileProblem>(log)) << path;
    EXPECT_THAT(Describe(std::get<FileProblem>(log)), HasSubstr(why));
  }
  EXPECT_EQ(Contents(other), "a,b,c\n1,2,3\n");
}

}  // namespace
}  // namespace records

namespace records {
namespace {

// Write and sync calls that follow a script, then behave as the system's.
struct ScriptedCalls {
  struct Write {
    long bytes;  // how many of those asked for reach the file, or -1 to fail with ENOSPC at once
  };
  std::deque<Write> writes;
  std::deque<int> syncs;  // 0 succeeds, else fails with this errno
  FileCalls calls{[this](int fd, const char* data, std::size_t size) -> long {
                    if (writes.empty()) return SystemFileCalls().write(fd, data, size);
                    const Write w = writes.front();
                    writes.pop_front();
                    if (w.bytes < 0) {
                      errno = ENOSPC;
                      return -1;
                    }
                    return SystemFileCalls().write(fd, data,
                                                   std::min(size, static_cast<std::size_t>(w.bytes)));
                  },
                  [this](int fd) -> int {
                    if (syncs.empty() || syncs.front() == 0) {
                      if (!syncs.empty()) syncs.pop_front();
                      return SystemFileCalls().sync(fd);
                    }
                    errno = syncs.front();
                    syncs.pop_front();
                    return -1;
                  }};
};

class CsvLogFaultTest : public CsvLogTest {
 protected:
  std::unique_ptr<CsvLog> OpenWith(const std::string& path, ScriptedCalls& script) {
    auto log = CsvLog::Open(path, false, script.calls);
    if (auto* why = std::get_if<FileProblem>(&log)) ADD_FAILURE() << Describe(*why);
    return std::move(std::get<std::unique_ptr<CsvLog>>(log));
  }
  static std::string Rows(std::initializer_list<int> seconds) {
    std::string text = CsvHeader(false) + "\n";
    for (int s : seconds) text += CsvRow(At(s, 7), false) + "\n";
    return text;
  }
};

// Each script fails the first append in its own way; the second append (the
// next poll) then succeeds: every reading is in the file once, whole, and
// no line is blank.
TEST_F(CsvLogFaultTest, AFailedAppendIsCompletedByTheNextWithoutDoublesOrBlankLines) {
  struct Case {
    const char* name;
    std::deque<ScriptedCalls::Write> writes;
    std::deque<int> syncs;
  };
  const Case cases[] = {
      {"nothing written", {{-1}}, {}},
      {"a row cut part-way", {{20}, {-1}}, {}},
      {"written, the sync failed", {}, {EIO}},
      {"cut, then the sync failed too", {{20}, {-1}}, {EIO}},
  };
  for (const Case& c : cases) {
    const std::string path = Path(std::string("fault-") + c.name + ".csv");
    ScriptedCalls script;
    auto log = OpenWith(path, script);
    script.writes = c.writes;
    script.syncs = c.syncs;
    EXPECT_TRUE(log->Append(At(1, 7))) << c.name;
    EXPECT_EQ(log->Unwritten(), 1u) << c.name;
    EXPECT_FALSE(log->Append(At(2, 7))) << c.name;
    EXPECT_EQ(log->Unwritten(), 0u) << c.name;
    EXPECT_EQ(Contents(path), Rows({1, 2})) << c.name;
  }
}

TEST_F(CsvLogFaultTest, ARowThatCannotBeCompletedIsCutOffAtTheEndAndCounted) {
  const std::string path = Path("cut-at-exit.csv");
  ScriptedCalls script;
  auto log = OpenWith(path, script);
  EXPECT_FALSE(log->Append(At(1, 7)));
  script.writes = {{20}, {-1}, {-1}};
  EXPECT_TRUE(log->Append(At(2, 7)));
  log->Close();
  EXPECT_EQ(log->Unwritten(), 1u);
  EXPECT_EQ(Contents(path), Rows({1}));
}

// The kernel's own cut: a file size limit stops the write part-way; the cut
// row goes at once and is written whole once the limit is raised.
TEST_F(CsvLogFaultTest, AWriteCutByTheFileSizeLimitIsCutOffAndWrittenOnceTheLimitIsRaised) {
  const std::string path = Path("limit.csv");
  auto opened = CsvLog::Open(path, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(opened));
  auto& log = *std::get<std::unique_ptr<CsvLog>>(opened);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = Rows({}).size() + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = log.Append(At(1, 7));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(Contents(path), Rows({}));
  EXPECT_FALSE(log.Append(At(2, 7)));
  EXPECT_EQ(Contents(path), Rows({1, 2}));
}

// The disk beneath the page cache, as a power cut would find it: a sync that
// succeeds puts what was written since the last sync on it; one that fails
// loses those bytes, as the kernel does with pages it could not write, and
// reports it only once (the next sync succeeds).
struct Disk {
  std::string image;
  std::vector<std::pair<long long, std::string>> dirty;  // writes since the last sync
  int failSyncs = 0;
  static long long SizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  FileCalls calls{[this](int fd, const char* data, std::size_t size) -> long {
                    const long long at = SizeOf(fd);  // appended there
                    const long n = SystemFileCalls().write(fd, data, size);
                    if (n > 0) dirty.emplace_back(at, std::string(data, static_cast<std::size_t>(n)));
                    return n;
                  },
                  [this](int fd) -> int {
                    const bool fail = failSyncs > 0;
                    if (fail) {
                      --failSyncs;
                    } else {
                      const auto size = static_cast<std::size_t>(SizeOf(fd));
                      image.resize(size, '\0');
                      for (const auto& [at, bytes] : dirty) {
                        const auto from = static_cast<std::size_t>(at);
                        if (from < size) image.replace(from, std::min(bytes.size(), size - from), bytes);
                      }
                    }
                    dirty.clear();
                    if (!fail) return SystemFileCalls().sync(fd);
                    errno = EIO;
                    return -1;
                  }};
};

// Rows whose sync failed may be gone from the disk though the file shows
// them: they stay unwritten until they are written again and a sync after
// that succeeds, and are in the file once.
TEST_F(CsvLogFaultTest, RowsWhoseSyncFailedAreWrittenAgainBeforeTheyCount) {
  const std::string path = Path("sync.csv");
  Disk disk;
  auto opened = CsvLog::Open(path, false, disk.calls);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(opened));
  auto& log = *std::get<std::unique_ptr<CsvLog>>(opened);
  disk.failSyncs = 1;
  const auto failed = log.Append(At(1, 7));
  ASSERT_TRUE(failed.has_value());
  EXPECT_THAT(Describe(*failed), HasSubstr("Input/output error"));
  EXPECT_EQ(log.Unwritten(), 1u);
  disk.failSyncs = 1;
  EXPECT_TRUE(log.Append(At(2, 7)));
  EXPECT_EQ(log.Unwritten(), 2u);
  EXPECT_EQ(disk.image, Rows({}));

  EXPECT_FALSE(log.Flush());
  EXPECT_EQ(log.Unwritten(), 0u);
  EXPECT_EQ(Contents(path), Rows({1, 2}));
  EXPECT_EQ(disk.image, Rows({1, 2}));
}

TEST_F(CsvLogTest, AHeaderWithAByteOrderMarkIsAccepted) {
  const std::string path = Path("bom.csv");
  Write(path, "\xEF\xBB\xBF" + CsvHeader(false) + "\r\n");
  auto log = CsvLog::Open(path, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CsvLog>>(log));
  EXPECT_FALSE(std::get<std::unique_ptr<CsvLog>>(log)->Append(At(1, 7)));
  EXPECT_EQ(Contents(path), "\xEF\xBB\xBF" + CsvHeader(false) + "\r\n" + CsvRow(At(1, 7), false) + "\n");
}

// A pipe at the path would block an open for writing until a reader came.
TEST_F(CsvLogTest, APipeAtThePathIsRefusedWithoutBlocking) {
  const std::string path = Path("pipe.csv");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto log = CsvLog::Open(path, false);
  ASSERT_TRUE(std::holds_alternative<FileProblem>(log));
  EXPECT_THAT(Describe(std::get<FileProblem>(log)), HasSubstr("not a regular file"));
}

}  // namespace
}  // namespace records
