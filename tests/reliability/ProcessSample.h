#pragma once
// The test process's resident memory and thread count, from /proc.

#include <fstream>
#include <string>

namespace reliability {

struct ProcessSample {
  long residentKb = 0;
  int threads = 0;
};

inline ProcessSample SampleProcess() {
  ProcessSample s;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:")
      status >> s.residentKb;
    else if (key == "Threads:")
      status >> s.threads;
    std::getline(status, key);
  }
  return s;
}

}  // namespace reliability
