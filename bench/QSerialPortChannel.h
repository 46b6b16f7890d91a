#pragma once
// QSerialPort on the pty, through its blocking calls (waitForReadyRead,
// waitForBytesWritten), without an event loop.

#include <memory>

#include "bench/Throughput.h"

class QSerialPort;

namespace bench {

class QSerialPortChannel : public Channel {
 public:
  QSerialPortChannel();
  ~QSerialPortChannel() override;
  bool Open(const std::string& terminalPath) override;
  void Receive(const TakeBlock& take, const KeepGoing& more) override;
  std::size_t Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) override;

 private:
  std::unique_ptr<QSerialPort> port_;
};

}  // namespace bench
