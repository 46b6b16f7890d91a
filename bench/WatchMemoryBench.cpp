// The memory of a long `watch`: 10,000 polls in virtual time (a silent meter,
// so every poll runs all its attempts and notes nothing), each reading to a
// CSV record of a file a month. Reports the resident size after the first
// 1,000 polls and after all of them: a watch left alone for months must stay
// flat.
//
// usage: bench_watch_memory [POLLS]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include "flowbus/Commands.h"
#include "flowbus/CsvRecord.h"

namespace {

// A meter that never answers, on a port that always opens.
class SilentLink : public busproto::BusLink {
 public:
  void FlushInBuffer() override {}
  void SetRTS(bool) override {}
  void PutChar(char) override {}
  unsigned long GetBlock(char*, unsigned long) override { return 0; }
  void SetComNumber(int) override {}
  void SetOpen(bool open) override { open_ = open; }
  bool Open() const override { return open_; }
  std::uint32_t OpenError() const override { return 0; }

 private:
  bool open_ = false;
};

// Sleeps and waits move one virtual clock.
struct VirtualTime : busproto::Sleeper, flowbus::WatchClock {
  std::chrono::nanoseconds now{0};
  static constexpr flowbus::WallTime kStart = flowbus::WallTime(std::chrono::seconds(1796947200));
  void Sleep(unsigned milliseconds) override { now += std::chrono::milliseconds(milliseconds); }
  flowbus::WallTime Now() override {
    return kStart + std::chrono::duration_cast<flowbus::WallTime::duration>(now);
  }
  bool WaitUntil(flowbus::WallTime until) override {
    if (until > Now()) now += until - Now();
    return true;
  }
  std::chrono::nanoseconds Monotonic() override { return now; }
};

class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const long polls = argc > 1 ? std::atol(argv[1]) : 10000;
  const auto dir = std::filesystem::temp_directory_path() / ("bench-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  VirtualTime time;
  SilentLink link;
  Discard discard;
  std::ostream out(&discard), err(&discard);
  flowbus::Context context{.link = link,
                           .sleeper = time,
                           .clock = time,
                           .out = out,
                           .err = err,
                           .comNumber = 1,
                           .stopSignal = [] { return 0; },
                           .openFailure = [] { return std::string(); },
                           .errIsTerminal = false,
                           .inIsTerminal = false,
                           .readLine = {},
                           .decimalPoint = ".",
                           .quiet = true,
                           .journal = false};
  auto record = flowbus::CsvRecord::Open((dir / "%Y-%m.csv").string(), false, false, time.Now(),
                                         [](flowbus::Priority, const std::string&) {});
  auto* csv = std::get_if<std::unique_ptr<flowbus::CsvRecord>>(&record);
  if (!csv) {
    std::fprintf(stderr, "bench_watch_memory: %s\n", std::get<std::string>(record).c_str());
    return 1;
  }
  flowbus::WatchOptions options({1}, std::chrono::minutes(10), flowbus::Format::kCsv, false, polls,
                                {csv->get()});
  long done = 0, early = 0;
  options.afterPoll = [&](const flowbus::PollSummary&) {
    if (++done == polls / 10) early = ResidentKb();
  };
  flowbus::RunWatch(context, options);
  const long late = ResidentKb();
  (*csv)->Finish();
  std::filesystem::remove_all(dir);
  std::printf("watch_rss_early %ld kB\nwatch_rss_late %ld kB\n", early, late);
  return 0;
}
