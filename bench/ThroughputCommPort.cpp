// Throughput over a pty through TCommPort with its default rings; the two
// channels differ only in how the sender waits while the output ring is full.
#include "bench/CommPortChannel.h"

int main(int argc, char** argv) {
  return bench::RunThroughput(
      argc, argv,
      {{"commport", [] { return std::make_unique<bench::CommPortChannel>(1); }},
       {"commport_yield", [] { return std::make_unique<bench::CommPortChannel>(0); }}});
}
