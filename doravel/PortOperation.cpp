#include <QScopeGuard>

#include "doravel/Form1.h"

void TForm1::RunOnOpenPort(const std::function<void()>& operation) {
  busy_ = true;
  const auto done = qScopeGuard([this] { busy_ = false; });
  link_.SetComNumber(FPortNumber);
  link_.SetOpen(true);
  if (link_.Open()) {
    try {
      operation();
    } catch (...) {
      // An operation that fails half-way must not leave the converter's
      // transmitter keyed (jamming the bus) or the port held.
      link_.SetRTS(false);
      link_.SetOpen(false);
      throw;
    }
  }
  link_.SetOpen(false);
}
