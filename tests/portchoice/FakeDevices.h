#pragma once
// The serial devices of tests/support in a temporary tree, a choices file
// beside them, and no COMPORT_COM<n> variables while the object lives.

#include <cstdlib>

#include "platform/oscalls/DeviceNames.h"
#include "serialports/DeviceList.h"
#include "serialports/PortChoices.h"
#include "tests/support/SerialDevices.h"

namespace portchoice_test {

class FakeDevices : public test_support::SerialDevices {
 public:
  FakeDevices() {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
  }
  ~FakeDevices() {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
    win::detail::AssignComDevices({});
  }
  serialports::DeviceLister Lister() const {
    return [this] { return devices; };
  }

  serialports::PortChoices choices{tree.Path(QStringLiteral("ports.conf"))};
};

}  // namespace portchoice_test
