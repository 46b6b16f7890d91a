// Button1Click: reads every meter found by the last search, up to three
// attempts of seven register reads each, and shows its readings.

#include <QLocale>

#include "busops/BusOperations.h"
#include "kestrane/Form1.h"
#include "meterdecode/GridTexts.h"
#include "trend/Trends.h"

namespace kestrane {
namespace {

constexpr int kAttempts = 3;
constexpr int kReadingColumns[] = {1, 3, 4, 5};

}  // namespace

// Sender: the button, or none for a tick of the timer (automatic polling).
void TForm1::Button1Click(QObject* sender) {
  if (FFoundCount == 0 || !Idle()) return;
  RunOnPort(
      [this] {
        for (int row = 1; row <= FFoundCount; ++row) PollDevice(row);
      },
      sender == nullptr);
  trends_->Readings().PollEnded();  // charts and the record file, once the bus is quiet
}

void TForm1::PollDevice(int row) {
  const QString label = meterdecode::kAddressLabelPrefix + QString::number(FFoundAddresses[row]);
  const auto address = static_cast<std::uint8_t>(FFoundAddresses[row]);
  // One set of operations over the attempts, so that a miss says why, as flowbus records it.
  busops::BusOperations bus = Bus();
  const busops::OutcomeCounts before = bus.Outcomes().Of(address);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (PollAttempt(bus, row, label)) {
      ShowReadings(row);
      trends_->Readings().Add(address, true, FMeterBytes);
      return;
    }
    if (attempt == kAttempts) {
      StringGrid1->SetCells(2, row, meterdecode::kStateNoLink);
      trends_->Readings().Add(address, false, FMeterBytes, bus.MissReasonSince(address, before));
    }
    for (int col : kReadingColumns) StringGrid1->SetCells(col, row, meterdecode::kBlankReading);
    StringGrid1->Repaint();
  }
}

// One attempt: all seven reads run; any rejected answer fails the attempt.
bool TForm1::PollAttempt(busops::BusOperations& bus, int row, const QString& label) {
  const std::int32_t address = FFoundAddresses[row];
  FAddress = address;
  StringGrid1->SetCells(0, row, label + meterdecode::kMarker);
  StringGrid1->Repaint();
  // The label loses its marker after each read, shown at the next repaint.
  return bus.PollAttempt(address, FMeterBytes, [&] { StringGrid1->SetCells(0, row, label); });
}

void TForm1::ShowReadings(int row) {
  const meterdecode::MeterReading reading = meterdecode::DecodeMeter(FMeterBytes, QLocale().decimalPoint());
  FHoursCount = reading.hoursCount;
  FVolumeCount = reading.volumeCount;
  FDnCode = reading.dnCode;
  StringGrid1->SetCells(5, row, reading.hours);
  StringGrid1->SetCells(1, row, reading.dn);
  StringGrid1->SetCells(3, row, reading.flow);
  StringGrid1->SetCells(4, row, reading.volume);
  StringGrid1->SetCells(2, row, reading.state);
  StringGrid1->Repaint();
}

}  // namespace kestrane
