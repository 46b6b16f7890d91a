// Throughput over a pty through QSerialPort, the reference for TCommPort.
#include <QCoreApplication>

#include "bench/QSerialPortChannel.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);  // its socket notifiers need one
  return bench::RunThroughput(
      argc, argv, {{"qserialport", [] { return std::make_unique<bench::QSerialPortChannel>(); }}});
}
