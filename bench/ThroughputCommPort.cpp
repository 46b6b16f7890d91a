// Throughput over a pty through TCommPort. With the default rings, the first
// two channels differ only in how the sender waits while the output ring is
// full; the third has rings of 64 KiB, to show what the ring size bounds.
#include "bench/CommPortChannel.h"

int main(int argc, char** argv) {
  return bench::RunThroughput(
      argc, argv,
      {{"commport", [] { return std::make_unique<bench::CommPortChannel>(1); }},
       {"commport_yield", [] { return std::make_unique<bench::CommPortChannel>(0); }},
       {"commport_64k", [] { return std::make_unique<bench::CommPortChannel>(1, 64 * 1024); }}});
}
