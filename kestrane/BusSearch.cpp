// Button2Click: probes every bus address once and lists those that answer.

#include <QProgressBar>
#include <QStatusBar>

#include "busops/BusOperations.h"
#include "kestrane/Form1.h"
#include "meterdecode/GridTexts.h"

namespace kestrane {

void TForm1::Button2Click(QObject*) {
  if (!Idle()) return;
  // Every data row is blanked and the grid shrinks to a single blank data row, so a search never
  // shows stale addresses.
  for (int row = 1; row < StringGrid1->RowCount(); ++row)
    for (int col = 0; col < StringGrid1->ColCount(); ++col)
      StringGrid1->SetCells(col, row, meterdecode::kBlankCell);
  StringGrid1->SetRowCount(2);
  StringGrid1->Repaint();
  // ListFound numbers its entries from this count, so resetting it restarts the list at position
  // 1.
  FFoundCount = 0;

  // Not automatic, so a port that does not open is reported in a message box rather than in the
  // status bar.
  RunOnPort(
      [this] {
        for (std::int32_t address = 0; address <= 255; ++address) ProbeAddress(address);
      },
      false);
  // Runs whether or not the port opened.
  ProgressBar1->setValue(0);
}

void TForm1::ProbeAddress(std::int32_t address) {
  // The bar's range is 0..255, so the address itself is the position.
  ProgressBar1->setValue(address);
  ProgressBar1->repaint();
  StatusBar1->showMessage(meterdecode::kStatusChecked + QString::number(address) + meterdecode::kStatusFound +
                          QString::number(FFoundCount));
  StatusBar1->repaint();

  Bus().Probe(address, busproto::kSearchTiming, [this, address](const busproto::ExchangeState& state) {
    // Only an exchange with no bad answer lists the address.
    if (state.FBadAnswer == 0) ListFound(address);
  });
}

void TForm1::ListFound(std::int32_t address) {
  ++FFoundCount;
  StringGrid1->SetRowCount(FFoundCount + 1);
  StringGrid1->SetCells(0, FFoundCount, meterdecode::kAddressLabelPrefix + QString::number(address));
  StringGrid1->Repaint();
  StatusBar1->showMessage(QString::number(address));
  StatusBar1->repaint();
  // Position 0 stays unused; with 257 entries all 256 addresses fit at 1..256.
  FFoundAddresses[FFoundCount] = address;
}

std::vector<std::int32_t> TForm1::FoundAddresses() const {
  return {FFoundAddresses.begin() + 1, FFoundAddresses.begin() + 1 + FFoundCount};
}

}  // namespace kestrane
