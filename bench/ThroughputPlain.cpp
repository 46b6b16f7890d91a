// Throughput over a pty through blocking read and write calls: the limit.
#include "bench/PlainChannel.h"

int main(int argc, char** argv) {
  return bench::RunThroughput(argc, argv,
                              {{"plain", [] { return std::make_unique<bench::PlainChannel>(); }}});
}
