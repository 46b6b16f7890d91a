/*
 * Drives a QSerialPort with its blocking waits instead of an event loop. Open sets 115200 8N1
 * without flow control. Receive waits for data and hands over whatever is buffered. Send writes
 * paced chunks and waits while more than one chunk is queued.
 */
#include "bench/QSerialPortChannel.h"

#include <QSerialPort>

#include <algorithm>

namespace bench {
namespace {

// Serves both as the largest single write and as the most bytes allowed to sit in the port's write
// buffer.
constexpr qint64 kChunk = 16 * 1024;

}  // namespace

QSerialPortChannel::QSerialPortChannel() : port_(std::make_unique<QSerialPort>()) {}

QSerialPortChannel::~QSerialPortChannel() = default;

bool QSerialPortChannel::Open(const std::string& terminalPath) {
  port_->setPortName(QString::fromStdString(terminalPath));
  if (!port_->open(QIODevice::ReadWrite)) return false;
  // The setters run in order, and the first one that fails ends the chain; Open then returns false
  // with the port already open.
  return port_->setBaudRate(QSerialPort::Baud115200) && port_->setDataBits(QSerialPort::Data8) &&
         port_->setParity(QSerialPort::NoParity) && port_->setStopBits(QSerialPort::OneStop) &&
         port_->setFlowControl(QSerialPort::NoFlowControl);
}

void QSerialPortChannel::Receive(const TakeBlock& take, const KeepGoing& more) {
  while (more()) {
    // The 100 ms wait keeps `more` asked regularly while nothing arrives.
    if (!port_->waitForReadyRead(100)) continue;
    const QByteArray data = port_->readAll();
    take(data.constData(), static_cast<std::size_t>(data.size()));
  }
}

std::size_t QSerialPortChannel::Send(const Pattern& pattern, const KeepGoing& more,
                                     const Allowance& allowed) {
  std::size_t sent = 0;
  while (more()) {
    const std::size_t chunk = NextChunk(sent, kChunk, allowed);
    if (chunk == 0) continue;
    // The count advances by what write accepted, so the next chunk starts where the stream
    // stopped.
    sent += static_cast<std::size_t>(port_->write(pattern.At(sent), static_cast<qint64>(chunk)));
    // Keep its write buffer short, as a sender that must not run ahead would.
    while (port_->bytesToWrite() > kChunk) port_->waitForBytesWritten(100);
  }
  while (port_->bytesToWrite() > 0) port_->waitForBytesWritten(100);
  return sent;
}

}  // namespace bench
