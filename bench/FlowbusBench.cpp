// flowbus as a user runs it, against bussim answering at once (--fast):
// - pacing: a `search` of ten addresses, a `read` and a `set-address`, timed
//   on the bus (bussim's log of the requests it heard) and as whole
//   processes (start and port open included), against their fixed sleeps;
// - start to first request: from the process's start to the first byte of
//   its first request on a pty of our own, less the 50 ms the request waits
//   with RTS on by design;
// - the CPU that `watch` takes while it waits between polls, without and
//   (when a broker program is given) with MQTT;
// - how long a stop during a poll takes, against the longest exchange.
//
// usage: bench_flowbus FLOWBUS BUSSIM ROUNDS IDLE_SECONDS [MOSQUITTO]

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Child.h"
#include "bench/Pty.h"

namespace {

namespace fs = std::filesystem;

// NaN when any round could not measure, so that the row fails.
double Median(std::vector<double> values) {
  if (values.empty() || std::ranges::any_of(values, [](double v) { return std::isnan(v); }))
    return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to its end, its output thrown away; its wall time in
// seconds, or NaN when it did not end with `expectedStatus`.
double Timed(const std::vector<std::string>& args, int expectedStatus = 0) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = bench::Now();
  pid_t pid = -1;
  const bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (!spawned || ::waitpid(pid, &status, 0) != pid) return std::nan("");
  const double seconds = bench::Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus ? seconds : std::nan("");
}

// The times bussim heard requests, from its log, in seconds.
std::vector<double> HeardTimes(const fs::path& log) {
  std::vector<double> times;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    double at = 0;
    char word[16] = {};
    if (std::sscanf(line.c_str(), "%lf %15s", &at, word) == 2 && std::string(word) == "heard")
      times.push_back(at);
  }
  return times;
}

// The pace on the bus: the time between the first and the last request of
// an operation as bussim heard them, against the sleeps between them; and
// the whole process, start to end, against the sum of its sleeps.
void Pacing(const std::string& flowbus, const std::string& link, const fs::path& log, int rounds) {
  const double probe = 0.665, attempt = 8.840, change = 2.580;
  struct Operation {
    std::string name;
    std::vector<std::string> args;
    double span;   // nominal time from its first request to its last
    double whole;  // nominal time of all its exchanges
  };
  const std::vector<Operation> operations = {
      {"search10", {"search", "--range", "0-9", "--quiet"}, 9 * probe, 10 * probe},
      // Meters 1 and 7 of the demo set: one poll attempt from the first request of 1 to that of 7.
      {"read", {"read", "1", "7"}, attempt, 2 * attempt},
      {"set_address", {"set-address", "1", "5", "--yes"}, probe + change, probe + change + probe},
  };
  for (const Operation& op : operations) {
    std::vector<double> spans, wholes;
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::string> argv = {flowbus};
      argv.insert(argv.end(), op.args.begin(), op.args.end());
      argv.insert(argv.end(), {"--port", link});
      const std::size_t heardBefore = HeardTimes(log).size();
      wholes.push_back(Timed(argv));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the log line of the last request
      const std::vector<double> heard = HeardTimes(log);
      if (heard.size() > heardBefore + 1) {
        const double first = heard[heardBefore];
        const double last = op.name == "read" ? heard[heardBefore + 7] : heard.back();
        spans.push_back(last - first);
      }
      if (op.name == "set_address") Timed({flowbus, "set-address", "5", "1", "--yes", "--port", link});
    }
    bench::Report("flowbus_" + op.name, Median(spans), "s");
    if (op.name == "search10") bench::Report("flowbus_probe_pace", Median(spans) / 9, "s");
    if (op.name == "read") bench::Report("flowbus_poll_attempt_pace", Median(spans), "s");
    bench::Report("flowbus_" + op.name + "_nominal", op.span, "s");
    bench::Report("flowbus_" + op.name + "_process", Median(wholes), "s");
    bench::Report("flowbus_" + op.name + "_process_nominal", op.whole, "s");
  }
}

// flowbus doctor as a whole process, against the sum of the sleeps its
// checks need: two seconds of listening, a probe per address, and a pause
// for a late answer after each probe that had none.
void Doctor(const std::string& flowbus, const std::string& link, int rounds) {
  const double listen = 2.0, probe = 0.665, lateWait = 0.6;
  const struct {
    std::string name;
    std::vector<std::string> addresses;
    double nominal;
    int status;  // 1: the doctor found a fault, as it must on a silent bus
  } runs[] = {{"healthy", {"1", "7", "12"}, listen + 3 * probe, 0},
              {"silent", {"2", "3", "4", "5", "6"}, listen + 5 * (probe + lateWait), 1}};
  for (const auto& run : runs) {
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::string> argv = {flowbus, "doctor", "--format", "json", "--port", link};
      argv.insert(argv.end(), run.addresses.begin(), run.addresses.end());
      seconds.push_back(Timed(argv, run.status));
    }
    bench::Report("flowbus_doctor_" + run.name, Median(seconds), "s");
    bench::Report("flowbus_doctor_" + run.name + "_nominal", run.nominal, "s");
  }
}

void FirstRequest(const std::string& flowbus, int rounds) {
  std::vector<double> seconds;
  for (int r = 0; r < rounds; ++r) {
    bench::Pty pty;
    if (!pty.Valid()) return;
    const double start = bench::Now();
    bench::Child child({flowbus, "search", "--range", "0-0", "--quiet", "--port", pty.TerminalPath()});
    pollfd in{pty.Master(), POLLIN, 0};
    if (::poll(&in, 1, 5000) == 1) seconds.push_back(bench::Now() - start - 0.050);
    child.Stop();
  }
  if (seconds.empty()) return;
  bench::Report("flowbus_first_request", Median(seconds), "s");
  bench::Report("flowbus_first_request_goal", 0.050, "s");
}

// CPU of a watch between two polls an hour apart: after its first poll, for
// `idleSeconds`.
void IdleWatch(const std::string& name, const std::vector<std::string>& argv, const fs::path& csv,
               int idleSeconds) {
  bench::Child watch(argv);
  const double start = bench::Now();
  auto rows = [&] {
    std::ifstream in(csv);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  while (rows() < 2 && bench::Now() - start < 60) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu0 = watch.CpuSeconds(), wall0 = bench::Now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  bench::Report("flowbus_idle_" + name + "_cpu", watch.CpuSeconds() - cpu0, "s");
  bench::Report("flowbus_idle_" + name + "_wall", bench::Now() - wall0, "s");
}

// How long a stop of a watch takes when SIGTERM comes during a poll: it ends
// after the exchange under way, against the longest exchange of a poll (the
// first register's: 500 ms before sending, the frame, 1500 ms for the answer).
void StopDuringPoll(const std::string& flowbus, const std::string& link, const fs::path& log, int rounds) {
  const double longestExchange = 0.500 + 7 * 0.015 + 0.015 + 1.500;
  std::vector<double> waits;
  for (int r = 0; r < rounds * 3; ++r) {
    const std::size_t heardBefore = HeardTimes(log).size();
    bench::Child watch({flowbus, "watch", "1", "9", "--every", "1h", "--format", "json", "--port", link});
    const double start = bench::Now();
    while (HeardTimes(log).size() <= heardBefore && bench::Now() - start < 30)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Into the poll by a different part of an exchange each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 700 * r));
    const double signalled = bench::Now();
    watch.Stop();
    waits.push_back(bench::Now() - signalled);
  }
  bench::Report("flowbus_stop_wait", *std::max_element(waits.begin(), waits.end()), "s");
  bench::Report("flowbus_stop_longest_exchange", longestExchange, "s");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s FLOWBUS BUSSIM ROUNDS IDLE_SECONDS [MOSQUITTO]\n", argv[0]);
    return 2;
  }
  const std::string flowbus = argv[1];
  const int rounds = std::max(1, std::atoi(argv[3]));
  const int idleSeconds = std::max(1, std::atoi(argv[4]));
  char pattern[] = "/tmp/bench-flowbus-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const std::string link = (dir / "com1").string();
  {
    bench::Child sim({argv[2], "--link", link, "--fast", "--log", (dir / "log").string()}, {}, "bussim:");
    if (!sim.Running()) {
      std::fprintf(stderr, "bench_flowbus: no bussim port at %s\n", link.c_str());
      return 1;
    }
    FirstRequest(flowbus, rounds * 3);
    Pacing(flowbus, link, dir / "log", rounds);
    StopDuringPoll(flowbus, link, dir / "log", rounds);
    Doctor(flowbus, link, rounds);
    IdleWatch("plain",
              {flowbus, "watch", "1", "--every", "1h", "--format", "json", "--port", link, "--csv",
               (dir / "a.csv").string()},
              dir / "a.csv", idleSeconds);
    if (argc == 6) {
      const int port = 20000 + static_cast<int>(::getpid() % 20000);
      const passwd* user = ::getpwuid(::geteuid());  // NOLINT(concurrency-mt-unsafe): no other thread yet
      std::ofstream(dir / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                            << (user ? "user " + std::string(user->pw_name) + "\n" : "");
      bench::Child broker({argv[5], "-c", (dir / "mosquitto.conf").string()});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      IdleWatch("mqtt",
                {flowbus, "watch", "1", "--every", "1h", "--format", "json", "--port", link, "--csv",
                 (dir / "b.csv").string(), "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port)},
                dir / "b.csv", idleSeconds);
      // The same over TLS, with a throwaway CA and a certificate for localhost.
      const std::string certificates =
          "cd '" + dir.string() +
          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out "
          "ca.pem "
          "-days 2 -subj /CN=bench-ca >/dev/null 2>&1 && openssl req -newkey ec -pkeyopt "
          "ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=localhost >/dev/null "
          "2>&1 "
          "&& printf 'subjectAltName=DNS:localhost\\n' >server.ext && openssl x509 -req -in server.csr -CA "
          "ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem >/dev/null 2>&1";
      if (std::system(certificates.c_str()) == 0) {  // NOLINT(concurrency-mt-unsafe): no other thread yet
        const int tlsPort = port + 1;
        std::ofstream(dir / "tls.conf")
            << "listener " << tlsPort << " 127.0.0.1\nallow_anonymous true\ncafile "
            << (dir / "ca.pem").string() << "\ncertfile " << (dir / "server.pem").string() << "\nkeyfile "
            << (dir / "server.key").string() << "\n"
            << (user ? "user " + std::string(user->pw_name) + "\n" : "");
        bench::Child tlsBroker({argv[5], "-c", (dir / "tls.conf").string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        IdleWatch("mqtts",
                  {flowbus, "watch", "1", "--every", "1h", "--format", "json", "--port", link, "--csv",
                   (dir / "c.csv").string(), "--mqtt", "mqtts://localhost:" + std::to_string(tlsPort),
                   "--mqtt-cafile", (dir / "ca.pem").string()},
                  dir / "c.csv", idleSeconds);
      }
    }
  }
  fs::remove_all(dir);
  return 0;
}
