#pragma once
// The limit of a pty: blocking read and write calls on the terminal, with
// nothing in between.

#include "bench/Throughput.h"

namespace bench {

class PlainChannel : public Channel {
 public:
  ~PlainChannel() override;
  bool Open(const std::string& terminalPath) override;
  void Receive(const TakeBlock& take, const KeepGoing& more) override;
  std::size_t Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) override;

 private:
  int fd_ = -1;
};

}  // namespace bench
