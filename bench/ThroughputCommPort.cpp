// Throughput over a pty through TCommPort with its default rings.
#include "bench/CommPortChannel.h"

int main(int argc, char** argv) {
  return bench::RunThroughput(argc, argv,
                              {{"commport", [] { return std::make_unique<bench::CommPortChannel>(); }}});
}
