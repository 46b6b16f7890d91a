// Time to the first shown window and peak memory of Qt programs, each started
// in turn on the X display: from the start of the process to the moment the
// X server maps its first top-level window; the peak resident set is read one
// second later, when the window has painted. Every program runs `rounds`
// times, interleaved, and the median of each is reported.
//
// usage: bench_first_window ROUNDS NAME=PROGRAM...

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/Child.h"

namespace {

constexpr double kMapTimeoutSeconds = 30;

// Waits for the next top-level window to be mapped; false on time-out.
bool AwaitMap(Display* display, double deadline) {
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) return true;
    }
    const double left = deadline - bench::Now();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? -1 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NAME=PROGRAM...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench_first_window: no X display (run it under xvfb-run -a)\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);

  const int rounds = std::max(1, std::atoi(argv[1]));
  std::vector<std::pair<std::string, std::string>> programs;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    programs.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }

  std::map<std::string, std::vector<double>> startSeconds, rssKiB;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, program] : programs) {
      XSync(display, True);  // forget the events of the previous program
      const double start = bench::Now();
      bench::Child child({program});
      if (!child.Running() || !AwaitMap(display, start + kMapTimeoutSeconds)) {
        std::fprintf(stderr, "bench_first_window: %s showed no window\n", name.c_str());
        return 1;
      }
      startSeconds[name].push_back(bench::Now() - start);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      rssKiB[name].push_back(static_cast<double>(child.PeakRssKiB()));
      child.Stop();
    }
  }
  for (const auto& [name, program] : programs) {
    bench::Report("first_window_" + name, Median(startSeconds[name]), "s");
    bench::Report("peak_rss_" + name, Median(rssKiB[name]), "KiB");
  }
  XCloseDisplay(display);
  return 0;
}
