#pragma once
// The real bus port of flowbus: the serial port component with the windows'
// settings, on COM1 or COM2 as chosen in the windows (COMPORT_COM<n>
// overriding) or on a device path, and why an open failed in plain words.

#include <memory>
#include <string>

#include "busproto/CommPortLink.h"
#include "commport/CommPort.h"
#include "serialports/PortChoices.h"

namespace flowbus {

class SerialPort {
 public:
  // `port`: "COM1", "COM2" (any case) or a device path.
  explicit SerialPort(const std::string& port);

  busproto::BusLink& Link() { return link_; }
  TCommPort& Port() { return *port_; }
  int ComNumber() const { return comNumber_; }
  std::string OpenFailure() const;  // after an open that failed

 private:
  serialports::PortChoices choices_;
  std::unique_ptr<TCommPort> port_;
  busproto::CommPortLink link_;
  int comNumber_ = 1;
  std::string path_;  // the path given in place of COM1 or COM2
};

}  // namespace flowbus
