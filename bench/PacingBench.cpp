// How close each bus operation comes to the sum of its fixed sleeps: one
// address probe, one poll attempt (seven register reads) and one address
// change, run through TCommPort, CommPortLink and ThreadSleeper against bussim
// answering at once (--fast). Each operation alternates with its sleeps
// alone, without a port: the floor that the sleeps of this machine reach.
//
// usage: bench_pacing BUSSIM ROUNDS

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/Child.h"
#include "bench/CommPortChannel.h"
#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/Frame.h"
#include "busproto/ThreadSleeper.h"

namespace {

using namespace busproto;

constexpr std::int32_t kMeter = 1;  // a meter of bussim's demo set

double NominalSeconds(const ExchangeTiming& t) {
  return (t.preSendMs + 7.0 * t.pauseAfterBytes1To7Ms + t.pauseAfterByte8Ms + t.answerWaitMs) / 1000.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times `operation` and `sleepsOnly` (the same sleeps without a port),
// alternately, `rounds` times each; reports the medians and the nominal time.
void Measure(const std::string& name, double nominal, int rounds, const std::function<bool()>& operation,
             const std::function<void()>& sleepsOnly) {
  std::vector<double> seconds, sleepSeconds;
  int accepted = 0;
  for (int r = 0; r < rounds; ++r) {
    double start = bench::Now();
    accepted += operation() ? 1 : 0;
    seconds.push_back(bench::Now() - start);
    start = bench::Now();
    sleepsOnly();
    sleepSeconds.push_back(bench::Now() - start);
  }
  const std::string key = "pacing_" + name;
  bench::Report(key, Median(seconds), "s");
  bench::Report(key + "_sleeps", Median(sleepSeconds), "s");
  bench::Report(key + "_nominal", nominal, "s");
  bench::Report(key + "_accepted", accepted, "of " + std::to_string(rounds));
}

class Bench {
 public:
  bool Exchange(std::int32_t reg, const ExchangeTiming& timing, std::int32_t data = 0) {
    state_.FAddress = kMeter;
    state_.FRegister = reg;
    BusExchange(state_, link_, sleeper_, timing, data);
    return state_.FBadAnswer == 0;
  }
  bool PollAttempt() {
    state_.FBadAnswer = 0;  // one bad answer spoils the attempt, as in the poll
    for (int reg : kPollRegisters) {
      state_.FAddress = kMeter;
      state_.FRegister = reg;
      BusExchange(state_, link_, sleeper_, reg == 0 ? kPollRegister0Timing : kPollRegisterTiming);
    }
    return state_.FBadAnswer == 0;
  }
  // Only the sleeps of an exchange, in the same order.
  void SleepsOf(const ExchangeTiming& t) {
    sleeper_.Sleep(t.preSendMs);
    for (int i = 0; i < 7; ++i) sleeper_.Sleep(t.pauseAfterBytes1To7Ms);
    sleeper_.Sleep(t.pauseAfterByte8Ms);
    sleeper_.Sleep(t.answerWaitMs);
  }
  void Open(bool open) {
    if (open) link_.SetComNumber(1);
    link_.SetOpen(open);
  }
  bool IsOpen() const { return link_.Open(); }
  TCommPort& Port() { return port_; }

 private:
  TCommPort port_{nullptr};
  CommPortLink link_{port_};
  ThreadSleeper sleeper_;
  ExchangeState state_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUSSIM ROUNDS\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[2]));
  char pattern[] = "/tmp/bench-pacing-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string link = (dir / "com1").string();
  int status = 0;
  {
    bench::Child sim({argv[1], "--link", link, "--fast"}, {}, "bussim:");
    Bench b;
    if (!sim.Running() || !bench::OpenOnTerminal(b.Port(), link, cbr1200)) {
      std::fprintf(stderr, "bench_pacing: no bussim port at %s\n", link.c_str());
      status = 1;
    } else {
      const double probe = NominalSeconds(kSearchTiming);
      const double attempt = NominalSeconds(kPollRegister0Timing) + 6 * NominalSeconds(kPollRegisterTiming);
      const double changeNominal = NominalSeconds(kAddressChangeTiming);
      const int fewer = std::max(1, rounds / 2);
      Measure(
          "probe", probe, rounds, [&] { return b.Exchange(kProbeRegister, kSearchTiming); },
          [&] { b.SleepsOf(kSearchTiming); });
      Measure(
          "poll_attempt", attempt, std::max(1, rounds / 4), [&] { return b.PollAttempt(); },
          [&] {
            b.SleepsOf(kPollRegister0Timing);
            for (int i = 0; i < 6; ++i) b.SleepsOf(kPollRegisterTiming);
          });
      // The meter is asked to take the address it has, so every round finds it again.
      const auto change = [&] { return b.Exchange(kAddressChangeRegister, kAddressChangeTiming, kMeter); };
      const auto changeSleeps = [&] { b.SleepsOf(kAddressChangeTiming); };
      Measure("change", changeNominal, fewer, change, changeSleeps);
      b.Open(false);
      Measure(
          "change_with_open_close", changeNominal, fewer,
          [&] {
            b.Open(true);
            const bool accepted = b.IsOpen() && change();
            b.Open(false);
            return accepted;
          },
          changeSleeps);
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
