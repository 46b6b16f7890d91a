#pragma once
// The programs' BusLink: the exchange's port calls go straight to the form's
// TCommPort. Like the port, it is used from the GUI thread only.

#include "busproto/BusLink.h"
#include "commport/CommPort.h"

namespace busproto {

class CommPortLink : public BusLink {
 public:
  explicit CommPortLink(TCommPort& port) : port_(port) {}

  void FlushInBuffer() override;
  void SetRTS(bool on) override;
  void PutChar(char c) override;
  unsigned long GetBlock(char* destination, unsigned long count) override;
  void SetComNumber(int number) override;
  void SetOpen(bool open) override;
  bool Open() const override;
  std::uint32_t OpenError() const override;

  TCommPort& Port() { return port_; }

 private:
  TCommPort& port_;
};

}  // namespace busproto
