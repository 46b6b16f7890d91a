// CPU time of Kestrane's window during a bus search against bussim at
// 1200 bit/s, as a share of wall time. The window is built as the program
// builds it (its own CommPort1, port link and real sleeps) and shown; the
// search starts from the event loop, as a click on "Поиск" would start it.
//
// usage: bench_search_cpu BUSSIM SECONDS
// SECONDS 0 measures the whole search (about 170 s); otherwise the figures
// are taken after SECONDS of it and the process ends there.

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/Child.h"
#include "kestrane/Form1.h"

namespace {

void ReportShare(double cpu, double wall) {
  bench::Report("search_cpu", cpu, "s");
  bench::Report("search_wall", wall, "s");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUSSIM SECONDS\n", argv[0]);
    return 2;
  }
  const double partSeconds = std::atof(argv[2]);
  char pattern[] = "/tmp/bench-search-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string link = (dir / "com1").string();
  bench::Child sim({argv[1], "--link", link}, {}, "bussim:");
  if (!sim.Running()) {
    std::fprintf(stderr, "bench_search_cpu: bussim did not start\n");
    return 1;
  }
  ::setenv("COMPORT_COM1", link.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet

  QApplication application(argc, argv);
  kestrane::TForm1 form;
  form.show();
  std::atomic<double> cpu0{0}, t0{0};
  std::thread watch;
  if (partSeconds > 0) {
    // The search holds the GUI thread, so the part is measured from here.
    watch = std::thread([&] {
      while (t0.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(t0.load() + partSeconds))));
      ReportShare(bench::SelfCpuSeconds() - cpu0.load(), bench::Now() - t0.load());
      sim.Stop();
      std::filesystem::remove_all(dir);
      ::_exit(0);
    });
  }
  QTimer::singleShot(200, &form, [&] {
    cpu0 = bench::SelfCpuSeconds();
    t0 = bench::Now();
    form.Button2Click(form.Button2);
    ReportShare(bench::SelfCpuSeconds() - cpu0.load(), bench::Now() - t0.load());
    bench::Report("search_found", form.FoundCount(), "meters");
    application.quit();
  });
  application.exec();
  if (watch.joinable()) watch.join();
  sim.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
