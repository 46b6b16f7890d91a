#pragma once
// The real path for the reliability tests: bussim on a pseudo-terminal in its
// own process (tests/support/Bussim.h), a TCommPort with the programs'
// settings, and sleeps that keep the programs' pacing at a tenth of its length
// (bussim answers at once with --fast).

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "busproto/BusLink.h"
#include "busproto/BusPort.h"
#include "commport/CommPort.h"
#include "tests/reliability/ProcessSample.h"
#include "tests/support/Bussim.h"

namespace reliability {

using test_support::BusDirectory;
using test_support::Bussim;

// A port set up as both programs set up CommPort1: by the same function.
inline std::unique_ptr<TCommPort> ProgramPort() { return busproto::MakeBusPort(); }

// Real sleeps of a tenth of the asked time, but waits for an answer (the
// only sleeps of 400 ms or more) of at least 100 ms, so that an answer is
// caught on a loaded machine too.
class TenthSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override {
    const unsigned tenth = milliseconds / 10;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(milliseconds >= 400 ? std::max(tenth, 100u) : tenth));
  }
};

}  // namespace reliability
