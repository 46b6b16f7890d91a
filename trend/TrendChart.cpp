#include "trend/TrendChart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCategoryAxis>
#include <QDateTime>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include "meterdecode/GridTexts.h"
#include "trend/Decimate.h"

namespace trend {
namespace {

const QColor kFlowColor(0x1f, 0x5f, 0xbf);
const QColor kVolumeColor(0x2e, 0x8b, 0x57);
const QColor kErrorColor(0xd0, 0x10, 0x10);
const QColor kDepositColor(0xe0, 0x90, 0x00);
const QColor kSilentColor(0x80, 0x80, 0x80);

constexpr std::size_t kMaxLines = 64;                    // series per quantity, unless more gaps show
constexpr double kMaxSpan = 100 * 365.25 * 24 * 3600e3;  // zooming out stops at a century
constexpr double kFarthest = 1e15;                       // ms from 1970 a view may be moved to
constexpr double kLoneReadingSpan = 60.0 * 60 * 1000;    // shown around a single reading
constexpr double kMinSpan = 1000.0;                      // zooming in stops at a second
constexpr int kHoverPixels = 12;                         // how near the mouse a reading is told
constexpr double kMarkSize = 7;                          // pixels

// A category axis keys its labels by text: a time shown on several days gets
// a zero-width space per earlier showing, so each stays a label of its own.
QString UniqueLabel(const QString& label, std::vector<QString>& seen) {
  const auto n = std::count(seen.begin(), seen.end(), label);
  seen.push_back(label);
  return label + QString(static_cast<qsizetype>(n), QChar(0x200B));
}

QString Number(double value, const char* unit) {
  if (std::isnan(value)) return QStringLiteral("—");
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);  // as the grid shows numbers
  return locale.toString(value, 'f', QLocale::FloatingPointShortest) + QLatin1Char(' ') +
         QString::fromUtf8(unit);
}

// Hands `points` to `series` unless it holds them already: each change has
// the chart lay the series out anew.
void Show(QXYSeries* series, const QList<QPointF>& points) {
  if (series->points() != points) series->replace(points);
}

QString StateText(records::State state) {
  switch (state) {
    case records::State::kOk:
      return meterdecode::kStateOk.trimmed();
    case records::State::kDeposits:
      return meterdecode::kStateDeposits.trimmed();
    case records::State::kError:
      return meterdecode::kStateError.trimmed();
    case records::State::kNoAnswer:
      return meterdecode::kStateNoLink.trimmed();
    case records::State::kOther:
      break;
  }
  return QStringLiteral("?");
}

}  // namespace

TrendChart::TrendChart(QWidget* parent) : QChartView(new QChart, parent) {
  settingRange_ = true;
  chart()->setAnimationOptions(QChart::NoAnimation);
  chart()->legend()->setAlignment(Qt::AlignBottom);
  setRubberBand(QChartView::HorizontalRubberBand);
  setMouseTracking(true);

  // Milliseconds since the epoch, labelled at round local times (TimeTicks):
  // an even division of the span would put labels at odd minutes.
  timeAxis_ = new QCategoryAxis;
  timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  chart()->addAxis(timeAxis_, Qt::AlignBottom);
  flowAxis_ = new QValueAxis;
  flowAxis_->setTitleText(QStringLiteral("Расход, м³/ч"));
  flowAxis_->setLinePenColor(kFlowColor);
  flowAxis_->setLabelsColor(kFlowColor);
  chart()->addAxis(flowAxis_, Qt::AlignLeft);
  volumeAxis_ = new QValueAxis;
  volumeAxis_->setTitleText(QStringLiteral("Объём, м³"));
  volumeAxis_->setLinePenColor(kVolumeColor);
  volumeAxis_->setLabelsColor(kVolumeColor);
  volumeAxis_->setGridLineVisible(false);
  chart()->addAxis(volumeAxis_, Qt::AlignRight);

  flowLines_.push_back(NewLine(flowAxis_, kFlowColor, QStringLiteral("Расход")));
  volumeLines_.push_back(NewLine(volumeAxis_, kVolumeColor, QStringLiteral("Объём")));
  depositMarks_ = NewMarks(kDepositColor, QStringLiteral("Отложения"), flowAxis_);
  errorMarks_ = NewMarks(kErrorColor, QStringLiteral("Ошибка"), flowAxis_);
  silentMarks_ = NewMarks(kSilentColor, QStringLiteral("Нет связи"), flowAxis_);
  loneFlow_ = NewMarks(kFlowColor, QString(), flowAxis_, 5);
  loneVolume_ = NewMarks(kVolumeColor, QString(), volumeAxis_, 5);
  setMinimumSize(480, 300);  // below it, labels and the legend shrink to dots

  connect(timeAxis_, &QValueAxis::rangeChanged, this, [this] {
    if (settingRange_) return;
    zoomed_ = true;
    ScheduleRedraw();
  });
  settingRange_ = false;
  Redraw();
}

QLineSeries* TrendChart::NewLine(QValueAxis* axis, const QColor& color, const QString& name) {
  auto* line = new QLineSeries;
  line->setName(name);
  line->setPen(QPen(color, 1.5));
  chart()->addSeries(line);
  line->attachAxis(timeAxis_);
  line->attachAxis(axis);
  if (name.isEmpty())  // a further piece of a line broken by gaps
    for (QLegendMarker* marker : chart()->legend()->markers(line)) marker->setVisible(false);
  return line;
}

QScatterSeries* TrendChart::NewMarks(const QColor& color, const QString& name, QValueAxis* axis,
                                     double size) {
  auto* marks = new QScatterSeries;
  marks->setName(name);
  marks->setColor(color);
  marks->setBorderColor(color);
  marks->setMarkerSize(size);
  chart()->addSeries(marks);
  marks->attachAxis(timeAxis_);
  marks->attachAxis(axis);
  if (name.isEmpty())  // the points of a line: its legend entry stands for them
    for (QLegendMarker* marker : chart()->legend()->markers(marks)) marker->setVisible(false);
  return marks;
}

void TrendChart::SetTrack(const records::Track* track) {
  track_ = track;
  zoomed_ = false;
  TrackChanged();
}

void TrendChart::TrackChanged() {
  gapStep_ = track_ ? GapStep(track_->times) : 0;
  Redraw();
}

void TrendChart::ResetZoom() {
  zoomed_ = false;
  Redraw();
}

double TrendChart::From() const { return timeAxis_->min(); }
double TrendChart::To() const { return timeAxis_->max(); }

void TrendChart::ShowSpan(double from, double to) {
  zoomed_ = true;
  SetTimeRange(from, to);
  Redraw();
}

void TrendChart::SetTimeRange(double from, double to) {
  // Within a second and a century, around a time a date can hold.
  const double span = std::clamp(to - from, kMinSpan, kMaxSpan);
  const double middle = std::clamp((from + to) / 2, -kFarthest, kFarthest);
  from = middle - span / 2;
  to = middle + span / 2;
  settingRange_ = true;
  timeAxis_->setRange(std::floor(from), std::ceil(to));
  settingRange_ = false;
}

void TrendChart::PlaceTimeTicks(double from, double to, int width) {
  TimeTicks ticks =
      ChooseTimeTicks(static_cast<qint64>(std::ceil(from)), static_cast<qint64>(std::floor(to)), width);
  const auto same = [](const TimeTick& a, const TimeTick& b) { return a.ms == b.ms && a.label == b.label; };
  if (std::equal(ticks.ticks.begin(), ticks.ticks.end(), ticks_.ticks.begin(), ticks_.ticks.end(), same))
    return;
  ticks_ = std::move(ticks);
  settingRange_ = true;  // changing the categories may touch the range
  for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
  timeAxis_->setStartValue(from);
  std::vector<QString> seen;
  for (const TimeTick& tick : ticks_.ticks)
    timeAxis_->append(UniqueLabel(tick.label, seen), static_cast<double>(tick.ms));
  timeAxis_->setRange(from, to);
  settingRange_ = false;
}

void TrendChart::ScheduleRedraw() {
  if (redrawScheduled_) return;
  redrawScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    if (redrawScheduled_) Redraw();
  });
}

// The whole track and a little around it; an hour around now when empty.
void TrendChart::ShowWholeTrack() {
  if (track_ == nullptr || track_->empty()) {
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    SetTimeRange(now - kLoneReadingSpan / 2, now + kLoneReadingSpan / 2);
    return;
  }
  const auto first = static_cast<double>(track_->times.front());
  const auto last = static_cast<double>(track_->times.back());
  const double margin = last > first ? (last - first) * 0.02 : kLoneReadingSpan / 2;
  SetTimeRange(first - margin, last + margin);
}

void TrendChart::Redraw() {
  redrawScheduled_ = false;
  const bool empty = track_ == nullptr || track_->empty();
  if (!zoomed_) ShowWholeTrack();
  // Read once: each reading of the axis goes through the local time zone.
  const double from = From(), to = To();
  const QRectF area = chart()->plotArea();
  const View lines{from, to, area.width() >= 10 ? static_cast<int>(area.width()) : std::max(width(), 100)};
  double flowLow = std::numeric_limits<double>::infinity(), flowHigh = -flowLow;
  double volumeLow = flowLow, volumeHigh = -flowLow;
  static const std::vector<double> kNone;
  PlaceTimeTicks(from, to, lines.columns);
  FillLines(flowLines_, loneFlow_, flowAxis_, kFlowColor, empty ? kNone : track_->flow, lines, flowLow,
            flowHigh);
  FillLines(volumeLines_, loneVolume_, volumeAxis_, kVolumeColor, empty ? kNone : track_->volume, lines,
            volumeLow, volumeHigh);
  FitValueAxis(flowAxis_, flowFit_, flowLow, flowHigh, true);
  FitValueAxis(volumeAxis_, volumeFit_, volumeLow, volumeHigh, false);
  SayWhyEmpty();
  // The plot area as the value axes' labels now leave it; a mark is 4 px wide.
  const double markedWidth = chart()->plotArea().width();
  const View marks{from, to, markedWidth >= 10 ? std::max(static_cast<int>(markedWidth / 4), 1) : 200};
  FillMarks(depositMarks_, records::State::kDeposits, marks);
  FillMarks(errorMarks_, records::State::kError, marks);
  FillMarks(silentMarks_, records::State::kNoAnswer, marks);
}

void TrendChart::FillLines(std::vector<QLineSeries*>& pool, QScatterSeries* lone, QValueAxis* axis,
                           const QColor& color, const std::vector<double>& values, const View& view,
                           double& low, double& high) {
  std::vector<QList<QPointF>> lines;
  if (!values.empty()) {
    lines = Decimate(track_->times, values, view, gapStep_);
    JoinLines(lines, kMaxLines, (view.to - view.from) / view.columns);
  }
  // A line of one point draws nothing: the first reading, or the first after a silence.
  QList<QPointF> points;
  for (const QList<QPointF>& line : lines)
    if (line.size() == 1) points.append(line.front());
  Show(lone, points);
  while (pool.size() < lines.size()) pool.push_back(NewLine(axis, color, QString()));
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (i >= lines.size()) {
      if (pool[i]->count() != 0) pool[i]->clear();
      continue;
    }
    for (const QPointF& point : lines[i]) {
      if (point.x() < view.from || point.x() > view.to) continue;
      low = std::min(low, point.y());
      high = std::max(high, point.y());
    }
    Show(pool[i], lines[i]);
  }
}

void TrendChart::FitValueAxis(QValueAxis* axis, AxisFit& fit, double low, double high, bool fromZero) {
  if (low > high) {  // nothing in view
    low = 0;
    high = 1;
  }
  if (fromZero) low = std::min(low, 0.0);
  // One value alone: a narrow band around it, not a twentieth of the value.
  const double margin = high > low ? (high - low) * 0.05 : std::max(std::abs(high) * 0.001, 0.5);
  const double from = fromZero && low == 0 ? 0 : low - margin, to = high + margin;
  // Each change of the range lays the chart out anew: none while it shows what it showed for these.
  if (from == fit.from && to == fit.to && axis->min() == fit.min && axis->max() == fit.max) return;
  axis->setRange(from, to);
  axis->applyNiceNumbers();  // round ticks
  fit = {from, to, axis->min(), axis->max()};
}

// Deposits are marked on the flow line, errors and silence along the bottom
// (they have no flow to show).
void TrendChart::FillMarks(QScatterSeries* marks, records::State state, const View& view) {
  QList<QPointF> points;
  if (track_ != nullptr && !track_->empty()) {
    const auto marked =
        MarksPerColumn(track_->times, view, [&](std::size_t i) { return track_->states[i] == state; });
    // Half a mark above the axis, so the axis does not cut it in two.
    const double height = std::max(chart()->plotArea().height(), 1.0);
    const double bottom =
        flowAxis_->min() + (flowAxis_->max() - flowAxis_->min()) * (kMarkSize / 2 + 1) / height;
    for (std::size_t i : marked) {
      const double flow = track_->flow[i];
      const double y = state == records::State::kDeposits && !std::isnan(flow) ? flow : bottom;
      points.append(QPointF(static_cast<double>(track_->times[i]), y));
    }
  }
  Show(marks, points);
}

// An empty chart says why, in its title.
void TrendChart::SayWhyEmpty() {
  QString why;
  if (track_ == nullptr || track_->empty()) {
    why = QStringLiteral("Нет показаний");
  } else {
    const auto known = [](const std::vector<double>& values) {
      return std::any_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
    };
    const bool silent = std::all_of(track_->states.begin(), track_->states.end(),
                                    [](records::State s) { return s == records::State::kNoAnswer; });
    if (silent)
      why = QStringLiteral("Счётчик не ответил ни разу");
    else if (!known(track_->flow) && !known(track_->volume))
      why = QStringLiteral("Расход и объём не известны: счётчик не сообщает DN");
  }
  if (chart()->title() != why) chart()->setTitle(why);
}

QString TrendChart::ReadingText(double time) const {
  if (track_ == nullptr || track_->empty()) return {};
  const std::size_t i = NearestIndex(track_->times, time);
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(track_->times[i]);
  return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("\nРасход: ") +
         Number(track_->flow[i], "м³/ч") + QStringLiteral("\nОбъём: ") + Number(track_->volume[i], "м³") +
         QStringLiteral("\nСостояние: ") + StateText(track_->states[i]);
}

void TrendChart::Hover(const QPoint& position) {
  if (track_ == nullptr || track_->empty() || !chart()->plotArea().contains(position)) {
    QToolTip::hideText();
    return;
  }
  const double time = chart()->mapToValue(position, flowLines_.front()).x();
  const std::size_t i = NearestIndex(track_->times, time);
  const QPointF at =
      chart()->mapToPosition(QPointF(static_cast<double>(track_->times[i]), 0), flowLines_.front());
  if (std::abs(at.x() - position.x()) > kHoverPixels) {
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(mapToGlobal(position), ReadingText(time), this);
}

void TrendChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  ScheduleRedraw();  // as many columns as the new width has
}

void TrendChart::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0 || track_ == nullptr) return;
  const double at = chart()->mapToValue(event->position(), flowLines_.front()).x();
  // Up: closer. Between a second and a century, the time under the mouse kept in its place.
  const double span = To() - From();
  const double factor = std::clamp(std::pow(0.8, steps), kMinSpan / span, kMaxSpan / span);
  zoomed_ = true;
  SetTimeRange(at - (at - From()) * factor, at + (To() - at) * factor);
  Redraw();
  event->accept();
}

void TrendChart::mousePressEvent(QMouseEvent* event) {
  const bool pan = event->button() == Qt::MiddleButton ||
                   (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  if (!pan) {
    QChartView::mousePressEvent(event);
    return;
  }
  panning_ = true;
  panFrom_ = event->position().toPoint();
  event->accept();
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) {
    const QPoint position = event->position().toPoint();
    const double perPixel = (To() - From()) / std::max(chart()->plotArea().width(), 1.0);
    const double shift = (panFrom_.x() - position.x()) * perPixel;
    panFrom_ = position;
    zoomed_ = true;
    SetTimeRange(From() + shift, To() + shift);
    ScheduleRedraw();
    event->accept();
    return;
  }
  QChartView::mouseMoveEvent(event);
  if (event->buttons() == Qt::NoButton) Hover(event->position().toPoint());
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_) {
    panning_ = false;
    event->accept();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

}  // namespace trend
