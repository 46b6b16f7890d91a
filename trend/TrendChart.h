#pragma once
// A chart of one meter's track: flow (m³/h, left axis) and volume (m³, right
// axis) over local time, ticked at round times, the readings of an error, of
// deposits and of a meter that did not answer marked, a reading with no
// neighbour to draw a line to drawn as a point, the reading under the mouse
// told in a tool tip.
//
// The mouse: drag to zoom into a stretch of time, the wheel to zoom in and
// out, Shift+drag or the middle button to pan, the right button to zoom
// out. Only what the pixel columns can show is handed to the chart's
// series (each column's minimum and maximum), so a year redraws as fast as
// a day. Until the user zooms, the chart shows the whole track and follows
// it as it grows.

#include <limits>
#include <vector>

#include <QChartView>
#include <QString>

#include "records/Track.h"
#include "trend/Decimate.h"
#include "trend/TimeTicks.h"

class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace trend {

class TrendChart : public QChartView {
 public:
  explicit TrendChart(QWidget* parent = nullptr);

  // The track to show, or none; it must outlive the chart or be replaced.
  void SetTrack(const records::Track* track);
  const records::Track* Track() const { return track_; }
  // The track grew (or changed): redraw, following it unless zoomed.
  void TrackChanged();
  // The whole track again, following it as it grows.
  void ResetZoom();
  bool Zoomed() const { return zoomed_; }
  // The time shown, in milliseconds since the epoch.
  double From() const;
  double To() const;
  void ShowSpan(double from, double to);  // as a zoom of the user's

  // The text of the reading nearest to `time` (the tool tip's).
  QString ReadingText(double time) const;

  // What the series hold, for tests and benchmarks.
  const std::vector<QLineSeries*>& FlowLines() const { return flowLines_; }
  const std::vector<QLineSeries*>& VolumeLines() const { return volumeLines_; }
  QScatterSeries* ErrorMarks() const { return errorMarks_; }
  QScatterSeries* DepositMarks() const { return depositMarks_; }
  QScatterSeries* SilentMarks() const { return silentMarks_; }
  QScatterSeries* LoneFlowPoints() const { return loneFlow_; }
  QScatterSeries* LoneVolumePoints() const { return loneVolume_; }
  QCategoryAxis* TimeAxis() const { return timeAxis_; }
  const TimeTicks& Ticks() const { return ticks_; }
  QValueAxis* FlowAxis() const { return flowAxis_; }
  QValueAxis* VolumeAxis() const { return volumeAxis_; }

  // Redraws at once what a change of the view scheduled.
  void Redraw();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ScheduleRedraw();
  void SetTimeRange(double from, double to);
  void ShowWholeTrack();
  void PlaceTimeTicks(double from, double to, int width);
  void FillLines(std::vector<QLineSeries*>& pool, QScatterSeries* lone, QValueAxis* axis, const QColor& color,
                 const std::vector<double>& values, const View& view, double& low, double& high);
  void SayWhyEmpty();
  void FillMarks(QScatterSeries* marks, records::State state, const View& view);
  // The range last asked of a value axis, and the round one it then showed.
  struct AxisFit {
    double from = std::numeric_limits<double>::quiet_NaN(), to = from, min = from, max = from;
  };
  void FitValueAxis(QValueAxis* axis, AxisFit& fit, double low, double high, bool fromZero);
  QLineSeries* NewLine(QValueAxis* axis, const QColor& color, const QString& name);
  QScatterSeries* NewMarks(const QColor& color, const QString& name, QValueAxis* axis, double size = 7);
  void Hover(const QPoint& position);

  const records::Track* track_ = nullptr;
  QCategoryAxis* timeAxis_ = nullptr;
  TimeTicks ticks_{};
  QValueAxis* flowAxis_ = nullptr;
  QValueAxis* volumeAxis_ = nullptr;
  std::vector<QLineSeries*> flowLines_;
  std::vector<QLineSeries*> volumeLines_;
  QScatterSeries* errorMarks_ = nullptr;
  QScatterSeries* depositMarks_ = nullptr;
  QScatterSeries* silentMarks_ = nullptr;
  QScatterSeries* loneFlow_ = nullptr;
  QScatterSeries* loneVolume_ = nullptr;
  AxisFit flowFit_;
  AxisFit volumeFit_;
  double gapStep_ = 0;
  bool zoomed_ = false;
  bool settingRange_ = false;
  bool redrawScheduled_ = false;
  bool panning_ = false;
  QPoint panFrom_;
};

}  // namespace trend
