// What a PutBlock/GetBlock pair costs on the component's rings, next to two
// plain memcpy calls of the same size.
//
// The ring here follows the steps of TCommPort::PutBlock and GetBlock over the
// component's own index arithmetic (commport/Ring.h) and the platform's
// critical sections and events: snapshot under the lock, plan, copy outside
// the lock, update under the lock, wake. A TCommPort only accepts blocks while
// its device is open, and then its threads move the bytes as well, so this
// isolates the caller's side that the rings cost.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "commport/Ring.h"
#include "platform/oscalls/Sync.h"

namespace {

constexpr unsigned long kRingSize = 4096;  // the component's default output ring

class BenchRing {
 public:
  explicit BenchRing(bool wake) : wake_(wake), storage_(new char[kRingSize]) {
    win::InitializeCriticalSection(&lock_);
    event_ = win::CreateEventA(win::FALSE, win::FALSE);
  }
  ~BenchRing() {
    win::CloseHandle(event_);
    win::DeleteCriticalSection(&lock_);
  }
  BenchRing(const BenchRing&) = delete;
  BenchRing& operator=(const BenchRing&) = delete;

  unsigned long Put(const char* data, unsigned long count) {
    win::EnterCriticalSection(&lock_);
    const unsigned long pos = pos_, used = used_;
    win::LeaveCriticalSection(&lock_);
    const commport::RingPieces pieces = commport::PlanPut(kRingSize, pos, used, count);
    if (pieces.Total() == 0) return 0;
    std::memcpy(storage_.get() + pieces.at, data, pieces.first);
    if (pieces.second > 0) std::memcpy(storage_.get(), data + pieces.first, pieces.second);
    win::EnterCriticalSection(&lock_);
    used_ += pieces.Total();
    win::LeaveCriticalSection(&lock_);
    if (wake_) win::SetEvent(event_);
    return pieces.Total();
  }

  unsigned long Get(char* destination, unsigned long count) {
    if (used_ == 0) return 0;
    win::EnterCriticalSection(&lock_);
    const unsigned long pos = pos_, used = used_;
    win::LeaveCriticalSection(&lock_);
    const commport::RingPieces pieces = commport::PlanTake(kRingSize, pos, used, count);
    if (pieces.first > 0) std::memcpy(destination, storage_.get() + pieces.at, pieces.first);
    if (pieces.second > 0) std::memcpy(destination + pieces.first, storage_.get(), pieces.second);
    win::EnterCriticalSection(&lock_);
    used_ -= pieces.Total();
    pos_ = commport::Advance(kRingSize, pos_, pieces.Total());
    win::LeaveCriticalSection(&lock_);
    if (wake_) win::SetEvent(event_);
    return pieces.Total();
  }

 private:
  const bool wake_;
  std::unique_ptr<char[]> storage_;
  win::CRITICAL_SECTION lock_;
  win::HANDLE event_ = 0;
  unsigned long pos_ = 0;
  unsigned long used_ = 0;
};

void RingPair(benchmark::State& state, bool wake) {
  const auto size = static_cast<unsigned long>(state.range(0));
  BenchRing ring(wake);
  std::vector<char> source(size, 'x'), destination(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ring.Put(source.data(), size));
    benchmark::DoNotOptimize(ring.Get(destination.data(), size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// The reference: the same bytes copied in and out again.
void MemcpyPair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> source(size, 'x'), middle(size), destination(size);
  for (auto _ : state) {
    std::memcpy(middle.data(), source.data(), size);
    benchmark::ClobberMemory();
    std::memcpy(destination.data(), middle.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void RingPairWithWake(benchmark::State& state) { RingPair(state, true); }
void RingPairNoWake(benchmark::State& state) { RingPair(state, false); }

}  // namespace

BENCHMARK(MemcpyPair)->Arg(1)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(RingPairWithWake)->Arg(1)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(RingPairNoWake)->Arg(1)->Arg(8)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
