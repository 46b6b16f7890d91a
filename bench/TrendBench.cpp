// The trend's figures over a year of ten-minute readings of twenty meters
// (about a million rows): loading the record against Python's csv module
// reading the same file, the memory the loaded record takes against the
// file's size, the longest pause of the GUI thread while a record window
// loads and plots it, the memory of the same rows loaded from 365 daily
// files against one file, and the redraw of a zoomed-out year against the same
// chart with 2,000 points.
//
// Times are CPU seconds (ours of the thread that works, Python's of its
// process), so that other work on the machine weighs on neither.
//
// usage: bench_trend [python3]   (prints "<name> <value> <unit>" lines)

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include "records/CsvFormat.h"
#include "records/RecordLoader.h"
#include "trend/RecordWindow.h"
#include "trend/TrendChart.h"

namespace {

constexpr int kMeters = 20;
constexpr int kReadingsPerMeter = 365 * 24 * 6;

// CPU seconds of this thread: on a machine shared with other work the wall
// clock measures the load as much as the code.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A meter's bytes with the flow and volume counts given (DN 50).
busops::MeterData Bytes(std::uint32_t flow, std::uint32_t volume, bool error, bool deposits) {
  return {error ? 1 : 0,
          static_cast<std::int32_t>(flow & 0xFF),
          static_cast<std::int32_t>((flow >> 8) & 0x3F),
          0x39,
          0x30,
          0,
          static_cast<std::int32_t>(volume & 0xFF),
          static_cast<std::int32_t>((volume >> 8) & 0xFF),
          static_cast<std::int32_t>((volume >> 16) & 0xFF),
          static_cast<std::int32_t>((volume >> 24) & 0xFF),
          0,
          deposits ? 5 : 50,
          7};
}

std::int64_t WriteYear(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << records::CsvHeader(false) << '\n';
  const records::WallTime start{std::chrono::seconds(1767225600)};  // 2026-01-01
  std::uint32_t volume[kMeters] = {};
  std::int64_t rows = 0;
  for (int i = 0; i < kReadingsPerMeter; ++i) {
    for (int m = 0; m < kMeters; ++m) {
      // Each meter read a few seconds after the one before, as a poll goes.
      const records::WallTime time = start + std::chrono::minutes(10) * i + std::chrono::seconds(9 * (m + 1));
      const auto flow = static_cast<std::uint32_t>(1000 + 800 * std::sin(i / 72.0 + m));
      volume[m] += flow / 6;
      const bool silent = (i + m) % 997 == 0;
      const busops::MeterData data = Bytes(flow, volume[m], (i + m) % 1009 == 0, (i / 500 + m) % 40 == 0);
      out << records::CsvRow(records::Reading{time, static_cast<std::uint8_t>(m + 1), !silent, data}, false)
          << '\n';
      ++rows;
    }
  }
  return rows;
}

double PythonCsvSeconds(const std::string& python, const std::string& path) {
  const std::string command = python +
                              " -c \"import csv,sys,time\n"
                              "t=time.process_time()\n"
                              "n=0\n"
                              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                              "    for row in csv.reader(f): n+=1\n"
                              "print(time.process_time()-t)\" " +
                              path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  pclose(pipe);
  return seconds;
}

std::size_t RecordBytes(const records::LoadedRecord& record) {
  std::size_t bytes = 0;
  for (const auto& [address, track] : record.tracks) {
    bytes += track.times.capacity() * sizeof(std::int64_t) + track.flow.capacity() * sizeof(double) +
             track.volume.capacity() * sizeof(double) + track.states.capacity() * sizeof(records::State) +
             sizeof(track) + 64;  // the map's node
  }
  return bytes;
}

// The year's rows split into one file a day, each with the header, as a
// watch with --csv 'site-%Y-%m-%d.csv' leaves them; their paths.
std::vector<std::string> SplitByDay(const std::string& year, const std::string& dir) {
  std::ifstream in(year, std::ios::binary);
  std::string header, line, day;
  std::getline(in, header);
  std::vector<std::string> paths;
  std::ofstream out;
  while (std::getline(in, line)) {
    if (line.compare(0, 10, day) != 0) {
      day = line.substr(0, 10);
      paths.push_back(dir);
      paths.back().append("/day-").append(day).append(".csv");
      out = std::ofstream(paths.back(), std::ios::binary);
      out << header << '\n';
    }
    out << line << '\n';
  }
  return paths;
}

long RssBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  return 0;
}

// The longest time the event loop went without running a 5 ms timer while
// a record window loaded and plotted the file.
double LongestGuiPause(const QString& path) {
  bool loaded = false;
  auto* window = new trend::RecordWindow({path});
  window->OnLoaded = [&] { loaded = true; };
  window->show();
  // Its first showing (fonts, the chart's scene) is not the load's.
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(5);
  last = clock.nsecsElapsed();
  while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // The plot of the first meter, then a few more ticks.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  delete window;
  return static_cast<double>(longest) / 1e9;
}

double RedrawSeconds(const records::Track& track) {
  trend::TrendChart chart;
  chart.resize(1200, 600);
  chart.show();
  QCoreApplication::processEvents();
  chart.SetTrack(&track);
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  const auto once = [&](std::int64_t) {
    chart.Redraw();
    QPainter painter(&image);
    chart.render(&painter);
  };
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < 4; ++i) once(i);
    best = std::min(best, (ThreadCpuSeconds() - start) / 4);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string python = argc > 1 ? argv[1] : "python3";
  QTemporaryDir dir;
  const std::string path = (dir.path() + QStringLiteral("/year.csv")).toStdString();
  const std::int64_t rows = WriteYear(path);
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const auto fileBytes = static_cast<double>(sized.tellg());

  double best = 1e9;
  std::size_t recordBytes = 0;
  long rssGrowth = 0;
  for (int round = 0; round < 3; ++round) {
    const long rssBefore = RssBytes();
    const double start = ThreadCpuSeconds();
    records::LoadedRecord record = records::LoadRecord({path});
    best = std::min(best, ThreadCpuSeconds() - start);
    if (record.error || record.rows != rows) {
      std::fprintf(stderr, "the record did not load whole: %s\n",
                   (record.error ? records::Describe(*record.error) : std::string("rows missing")).c_str());
      return 1;
    }
    recordBytes = RecordBytes(record);
    if (round == 0) rssGrowth = RssBytes() - rssBefore;
  }
  std::printf("trend_rows %lld rows\n", static_cast<long long>(rows));
  std::printf("trend_file_bytes %.0f B\n", fileBytes);
  std::printf("trend_load_s %.4f s\n", best);
  std::printf("trend_python_load_s %.4f s\n", PythonCsvSeconds(python, path));
  std::printf("trend_record_bytes %zu B\n", recordBytes);
  std::printf("trend_record_rss_bytes %ld B\n", rssGrowth);
  {
    const std::vector<std::string> days = SplitByDay(path, dir.path().toStdString());
    const records::LoadedRecord split = records::LoadRecord(days);
    if (split.error || split.rows != rows) {
      std::fprintf(stderr, "the daily files did not load whole: %s\n",
                   (split.error ? records::Describe(*split.error) : std::string("rows missing")).c_str());
      return 1;
    }
    std::printf("trend_days_files %zu files\n", days.size());
    std::printf("trend_days_record_bytes %zu B\n", RecordBytes(split));
    for (const std::string& day : days) std::remove(day.c_str());
  }

  std::printf("trend_load_gui_pause_s %.4f s\n", LongestGuiPause(QString::fromStdString(path)));
  std::printf("trend_gui_pause_goal_s 0.1 s\n");

  records::LoadedRecord record = records::LoadRecord({path});
  const records::Track& year = record.tracks.at(1);
  records::Track few;
  for (std::size_t i = 0; i < 2000; ++i) {
    const std::size_t at = i * year.size() / 2000;
    few.Append(year.times[at], year.flow[at], year.volume[at], year.states[at]);
  }
  std::printf("trend_redraw_year_s %.5f s\n", RedrawSeconds(year));
  std::printf("trend_redraw_2000_s %.5f s\n", RedrawSeconds(few));
  std::printf("trend_redraw_goal_s 0.05 s\n");
  return 0;
}
