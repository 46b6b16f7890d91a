/*
 * Shows one meter's live track from the session in a chart, listening so that each growth of the
 * session redraws it or hands it a new track.
 */
#include "trend/TrendWindow.h"

#include "trend/Session.h"
#include "trend/TrendChart.h"

namespace trend {

TrendWindow::TrendWindow(Session& session, int address, QWidget* parent)
    : ChartWindow(parent), session_(session), address_(address) {
  setWindowTitle(QStringLiteral("Kestrane: счётчик %1").arg(address));
  SetSubject(QStringLiteral("Счётчик %1").arg(address));
  Chart()->SetTrack(session_.TrackOf(address_));
  listener_ = session_.Listen([this] { SessionGrew(); });
}

TrendWindow::~TrendWindow() { session_.Unlisten(listener_); }

void TrendWindow::SessionGrew() {
  const records::Track* track = session_.TrackOf(address_);
  // The same pointer means the track grew in place: TrackChanged keeps the user's zoom, which
  // SetTrack would reset.
  if (Chart()->Track() == track)
    Chart()->TrackChanged();
  else
    Chart()->SetTrack(track);  // the meter's first reading
}

}  // namespace trend
