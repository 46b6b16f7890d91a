/*
 * Builds a closed port, setting COM1, buffer sizes, 1200 baud, 8 data bits, monitored events and
 * flow-control characters in a fixed order.
 */
#include "busproto/BusPort.h"

namespace busproto {

std::unique_ptr<TCommPort> MakeBusPort() {
  auto port = std::make_unique<TCommPort>(nullptr);
  port->SetComNumber(1);
  port->SetIBuffSize(2048);
  port->SetOBuffSize(4096);
  port->SetBaud(1200);
  port->SetBaudRate(cbr1200);
  port->SetDataBits(8);
  port->SetMonitorEvents({evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing});
  port->SetXoffLim(1024);
  port->SetXonChar(0x11);   // DC1
  port->SetXoffChar(0x13);  // DC3
  return port;
}

}  // namespace busproto
