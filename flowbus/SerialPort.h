#pragma once
// The real bus port of flowbus: the serial port component on COM1, COM2 or a
// device path, with the same settings as the windows, and why an open failed.

#include <memory>
#include <string>

#include "busproto/CommPortLink.h"
#include "commport/CommPort.h"

namespace flowbus {

class SerialPort {
 public:
  // `port`: "COM1", "COM2" (case-insensitive) or a device path.
  explicit SerialPort(const std::string& port);

  busproto::BusLink& Link() { return link_; }
  int ComNumber() const { return comNumber_; }
  std::string OpenFailure() const;  // right after an open that failed, in plain words

 private:
  std::unique_ptr<TCommPort> port_;
  busproto::CommPortLink link_;
  int comNumber_ = 1;
  std::string path_;
};

}  // namespace flowbus
