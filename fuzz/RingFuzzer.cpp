// Random sequences of ring operations, both sides of both rings, checked
// against a plain byte queue. The ring is driven exactly as TCommPort drives
// its two rings: a plan from a snapshot of position and count, copies of at
// most two pieces, and flushes that move the position past the held bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "commport/Ring.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// memcpy wants valid pointers even for no bytes; a ring of size 0 has none.
void Copy(std::uint8_t* to, const std::uint8_t* from, unsigned long n) {
  if (n > 0) std::memcpy(to, from, n);
}

struct Ring {
  std::vector<std::uint8_t> storage;
  unsigned long pos = 0;
  unsigned long used = 0;

  unsigned long Size() const { return storage.size(); }

  // The caller's PutBlock (output ring).
  unsigned long Put(const std::uint8_t* data, unsigned long count) {
    const auto p = commport::PlanPut(Size(), pos, used, count);
    Check(p.Total() <= count && p.Total() <= Size() - used);
    Check(p.first == 0 || p.at + p.first <= Size());
    Copy(storage.data() + p.at, data, p.first);
    Copy(storage.data(), data + p.first, p.second);
    used += p.Total();
    return p.Total();
  }
  // The read thread: one read into the free run at the tail (input ring).
  unsigned long Receive(const std::uint8_t* data, unsigned long waiting) {
    const auto run = commport::FreeRun(Size(), pos, used);
    Check(run.length <= Size() - used && run.start + run.length <= Size());
    const unsigned long n = std::min(run.length, waiting);
    Copy(storage.data() + run.start, data, n);
    used += n;
    return n;
  }
  // The caller's GetBlock (input ring).
  unsigned long Take(std::uint8_t* destination, unsigned long count) {
    const auto p = commport::PlanTake(Size(), pos, used, count);
    Check(p.Total() <= count && p.Total() <= used);
    Check(p.first == 0 || p.at + p.first <= Size());
    Copy(destination, storage.data() + p.at, p.first);
    Copy(destination + p.first, storage.data(), p.second);
    used -= p.Total();
    pos = commport::Advance(Size(), pos, p.Total());
    return p.Total();
  }
  // The write thread: one write of the queued run at the position (output ring).
  unsigned long Transmit(std::uint8_t* destination) {
    const auto run = commport::QueuedRun(Size(), pos, used);
    Check(run.length <= used && (run.length == 0 || run.start + run.length <= Size()));
    Copy(destination, storage.data() + run.start, run.length);
    used -= run.length;
    pos = commport::Advance(Size(), pos, run.length);
    return run.length;
  }
  void Flush() {
    if (used > 0) pos = commport::Advance(Size(), pos, used);
    used = 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Ring ring;
  ring.storage.resize(data[0] % 64);
  ring.pos = ring.Size() == 0 ? 0 : data[1] % ring.Size();
  std::deque<std::uint8_t> model;
  std::uint8_t next = 0;  // bytes carry a running number, so any reordering shows
  std::vector<std::uint8_t> in(256), out(256);

  for (std::size_t i = 2; i + 1 < size; i += 2) {
    const unsigned long count = data[i + 1] % 80;
    for (unsigned long k = 0; k < count; ++k) in[k] = next++;
    switch (data[i] % 5) {
      case 0:
      case 1: {  // bytes come in: the caller's PutBlock or the read thread's run
        const unsigned long free = ring.Size() - model.size();
        const unsigned long n =
            data[i] % 5 == 0 ? ring.Put(in.data(), count) : ring.Receive(in.data(), count);
        if (data[i] % 5 == 0) Check(n == std::min(count, free));
        Check(n <= std::min(count, free));
        Check(count == 0 || free == 0 || n > 0);
        model.insert(model.end(), in.begin(), in.begin() + static_cast<long>(n));
        next = static_cast<std::uint8_t>(next - (count - n));
        break;
      }
      case 2:
      case 3: {  // bytes go out: the caller's GetBlock or the write thread's run
        const unsigned long n = data[i] % 5 == 2 ? ring.Take(out.data(), count) : ring.Transmit(out.data());
        if (data[i] % 5 == 2) Check(n == std::min<unsigned long>(count, model.size()));
        Check(n <= model.size() && (model.empty() || n > 0 || count == 0));
        for (unsigned long k = 0; k < n; ++k) {
          Check(out[k] == model.front());
          model.pop_front();
        }
        break;
      }
      default:
        ring.Flush();
        model.clear();
    }
    Check(ring.used == model.size());
    Check(ring.Size() == 0 ? ring.pos == 0 : ring.pos < ring.Size());
  }
  return 0;
}
