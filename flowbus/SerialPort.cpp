#include "flowbus/SerialPort.h"

#include <algorithm>
#include <cctype>

#include "busproto/BusPort.h"
#include "platform/oscalls/DeviceNames.h"
#include "serialports/SerialPorts.h"

namespace flowbus {
namespace {

// A device path goes through a COM number of its own, clear of COM1, COM2
// and their variables.
constexpr int kPathComNumber = win::detail::kHighestComNumber;

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

SerialPort::SerialPort(const std::string& port) : port_(busproto::MakeBusPort()), link_(*port_) {
  serialports::ApplyChoices(choices_);
  const std::string name = Upper(port);
  if (name == "COM1" || name == "COM2") {
    comNumber_ = name == "COM1" ? 1 : 2;
  } else {
    comNumber_ = kPathComNumber;
    path_ = port;
    win::detail::AssignComDevice(comNumber_, path_);
  }
}

std::string SerialPort::OpenFailure() const {
  serialports::OpenFailure failure =
      serialports::DescribeOpenFailure(comNumber_, link_.OpenError(), choices_);
  if (path_.empty()) return serialports::EnglishText(failure).toStdString();
  // Told about the path itself rather than the COM number it went through.
  const QString path = QString::fromStdString(path_);
  failure.devicePath = path;
  failure.origin = serialports::Origin::Stored;
  if (failure.kind == serialports::FailureKind::Busy) failure.holder = serialports::FindHolder(path);
  QString text = serialports::EnglishText(failure);
  text.replace(QStringLiteral("COM%1 (%2) did not open").arg(comNumber_).arg(path),
               path + QStringLiteral(" did not open"));
  return text.toStdString();
}

}  // namespace flowbus
