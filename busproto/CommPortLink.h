#pragma once
// The programs' BusLink: the exchange's port calls go straight to the form's
// TCommPort. Like the port, it is used from the GUI thread only.

#include "busproto/BusLink.h"
#include "commport/CommPort.h"

namespace busproto {

class CommPortLink : public BusLink {
 public:
  explicit CommPortLink(TCommPort& port) : port_(port) {}

  void FlushInBuffer() override { port_.FlushInBuffer(); }
  void SetRTS(bool on) override { port_.SetRTS(on); }
  void PutChar(char c) override { port_.PutChar(c); }
  unsigned long GetBlock(char* destination, unsigned long count) override {
    return port_.GetBlock(destination, count);
  }
  unsigned long BytesWaiting() override { return port_.GetInBuffUsed(); }
  void SetComNumber(int number) override { port_.SetComNumber(number); }
  void SetOpen(bool open) override { port_.SetOpen(open); }
  bool Open() const override { return port_.Open(); }
  std::uint32_t OpenError() const override { return port_.LastOpenError(); }

  TCommPort& Port() { return port_; }

 private:
  TCommPort& port_;
};

}  // namespace busproto
