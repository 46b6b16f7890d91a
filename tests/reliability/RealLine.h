#pragma once
// The real path for the reliability tests: bussim on a pseudo-terminal in its
// own process, a TCommPort with the programs' settings, and sleeps that keep
// the programs' pacing at a tenth of its length (bussim answers at once with
// --fast, so the shortened waits still catch every answer).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "busproto/BusLink.h"
#include "commport/CommPort.h"
#include "tests/reliability/ProcessSample.h"

namespace reliability {

inline constexpr int kBussimStartMs = 20000;  // generous: the machine may be loaded

class Bussim {
 public:
  Bussim(const QString& link, const QString& devices, bool fast) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{"--link", link, "--devices", devices};
    if (fast) args << "--fast";
    process_.start(QStringLiteral(BUSSIM_PATH), args);
  }
  ~Bussim() { Stop(); }
  Bussim(const Bussim&) = delete;
  Bussim& operator=(const Bussim&) = delete;

  // Waits until it says it serves, or gives up.
  bool WaitUntilServing() {
    QDeadlineTimer deadline(kBussimStartMs);
    while (!messages_.contains("addresses")) {
      if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
      messages_ += QString::fromUtf8(process_.readAll());
    }
    return true;
  }
  // Ends it as Ctrl+C would: it closes its side of the terminal, which is
  // what unplugging the converter looks like to the port.
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kBussimStartMs)) process_.kill();
    process_.waitForFinished(kBussimStartMs);
  }
  const QString& Messages() const { return messages_; }

 private:
  QProcess process_;
  QString messages_;
};

// A device file and the link bussim serves it on, in a temporary directory.
class BusDirectory {
 public:
  explicit BusDirectory(const char* devices) {
    QFile file(Devices());
    if (file.open(QIODevice::WriteOnly)) file.write(devices);
    qputenv("COMPORT_COM1", Link().toUtf8());
  }
  ~BusDirectory() { qunsetenv("COMPORT_COM1"); }
  QString Link() const { return dir_.filePath("com1"); }
  QString Devices() const { return dir_.filePath("bus.txt"); }
  std::unique_ptr<Bussim> Start(bool fast = true) const { return std::make_unique<Bussim>(Link(), Devices(), fast); }

 private:
  QTemporaryDir dir_;
};

// A port set up as both programs set up CommPort1.
inline std::unique_ptr<TCommPort> ProgramPort() {
  auto port = std::make_unique<TCommPort>(nullptr);
  port->SetComNumber(1);
  port->SetIBuffSize(2048);
  port->SetOBuffSize(4096);
  port->SetBaudRate(cbr1200);
  port->SetDataBits(8);
  port->SetMonitorEvents({evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing});
  return port;
}

// Real sleeps of a tenth of the asked time; before each one a test may step in.
class TenthSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override {
    ++sleeps;
    if (beforeSleep) beforeSleep(sleeps);
    std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 100));
  }
  std::function<void(long sleepNumber)> beforeSleep;
  long sleeps = 0;
};

}  // namespace reliability
