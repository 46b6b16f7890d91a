#pragma once
// Where a time axis puts its ticks: at round local times, with a step from a
// ladder (seconds to years) that leaves each label room on the plot's width.
// Midnights, month and year starts carry the date, the others the time, so a
// label is always the exact local time of its tick. Pure: QtCore only.

#include <QString>
#include <QTimeZone>
#include <vector>

namespace trend {

struct TimeStep {
  enum class Unit { kSecond, kMinute, kHour, kDay, kWeek, kMonth, kYear };
  Unit unit;
  int count;
  double NominalMs() const;  // a month as 30.44 days, a year as 365.25
};

// The steps tried, finest first.
const std::vector<TimeStep>& TimeStepLadder();

struct TimeTick {
  qint64 ms;  // since the epoch
  QString label;
};

struct TimeTicks {
  TimeStep step;
  std::vector<TimeTick> ticks;  // ascending, within the span
};

inline constexpr int kTickLabelPixels = 72;  // room a label needs, its gap included

// The finest step of the ladder that gives at most widthPx / kTickLabelPixels
// ticks (at least two) over [from, to], and its ticks in `zone`.
TimeTicks ChooseTimeTicks(qint64 from, qint64 to, int widthPx,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace trend
