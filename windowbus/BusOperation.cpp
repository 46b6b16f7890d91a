#include "windowbus/BusOperation.h"

#include <QScopeGuard>

namespace windowbus {

void BusOperation::StoppableSleeper::Sleep(unsigned milliseconds) {
  if (stop_) throw Stopped{};
  inner_.Sleep(milliseconds);
  if (stop_) throw Stopped{};
}

BusOperation::BusOperation(busproto::BusLink& link, busproto::Sleeper& sleeper, std::function<void()> wake)
    : link_(link), wake_(std::move(wake)), stoppable_(sleeper, stopRequested_) {}

std::uint32_t BusOperation::RunOnPort(int comNumber, const std::function<void()>& work) {
  busy_ = true;
  stopRequested_ = false;
  const auto idle = qScopeGuard([this] { busy_ = false; });
  link_.SetComNumber(comNumber);
  link_.SetOpen(true);
  if (!link_.Open()) {
    const std::uint32_t error = link_.OpenError();
    return error != 0 ? error : 1;  // never 0 for a port that did not open
  }
  bool completed = false;
  const auto release = qScopeGuard([this, &completed] {
    // A stop or an error half-way must not leave the converter's transmitter
    // keyed (jamming the bus) or the port held; a completed exchange has
    // already released RTS at the meters' pace.
    if (!completed) link_.SetRTS(false);
    link_.SetOpen(false);
  });
  try {
    work();
    completed = true;
  } catch (const Stopped&) {
  }
  return 0;
}

void BusOperation::RequestStop() {
  if (!busy_) return;
  stopRequested_ = true;
  if (wake_) wake_();
}

}  // namespace windowbus
