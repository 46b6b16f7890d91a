/*
 * Chooses the spacing and the positions of time-axis labels for a span in milliseconds and a width
 * in pixels. ChooseTimeTicks takes the first ladder step whose nominal length leaves no more ticks
 * than fit. It then lays the ticks out in the zone's local time: clock steps within each day, or
 * calendar steps on the starts of days, months or years. TickList keeps only strictly increasing
 * times inside the span and ends the walk once it is past the end.
 */
#include "trend/TimeTicks.h"

#include <QDateTime>
#include <algorithm>

namespace trend {
namespace {

using Unit = TimeStep::Unit;

constexpr qint64 kSecondMs = 1000;
constexpr qint64 kMinuteMs = 60 * kSecondMs;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;

qint64 ClockStepMs(const TimeStep& step) {
  switch (step.unit) {
    case Unit::kSecond:
      return step.count * kSecondMs;
    case Unit::kMinute:
      return step.count * kMinuteMs;
    default:
      return step.count * kHourMs;
  }
}

class TickList {
 public:
  TickList(qint64 from, qint64 to, std::vector<TimeTick>& ticks) : from_(from), to_(to), ticks_(ticks) {}

  // False once past the span. Times the clock shows twice (or skips) are kept once.
  bool Add(const QDateTime& at, const QString& label) {
    // An invalid date-time is skipped without ending the walk.
    if (!at.isValid()) return true;
    const qint64 ms = at.toMSecsSinceEpoch();
    if (ms > to_) return false;
    if (ms >= from_ && (ticks_.empty() || ms > ticks_.back().ms)) ticks_.push_back({ms, label});
    return true;
  }

 private:
  qint64 from_, to_;
  std::vector<TimeTick>& ticks_;
};

QString DateLabel(const QDate& date) { return date.toString(QStringLiteral("dd.MM")); }

// Steps of seconds, minutes or hours: wall-clock times that are multiples of
// the step within each local day; the day's start carries its date.
void ClockTicks(const TimeStep& step, qint64 from, const QDate& last, const QTimeZone& zone, TickList& list) {
  const qint64 stepMs = ClockStepMs(step);
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(from, zone);
  const QString timeFormat =
      step.unit == Unit::kSecond ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
  // k starts at the step at or before the span's start within its day. For 15 minutes and a start
  // at 10:07, k is 40 (10:00), which Add drops, so 10:15 is the first tick. Each later day
  // restarts at midnight.
  qint64 k = start.time().msecsSinceStartOfDay() / stepMs;
  for (QDate day = start.date(); day <= last; day = day.addDays(1), k = 0) {
    for (; k * stepMs < kDayMs; ++k) {
      const QTime wanted = QTime::fromMSecsSinceStartOfDay(static_cast<int>(k * stepMs));
      const QDateTime at(day, wanted, zone);
      if (at.time() != wanted) continue;  // skipped by a change to summer time
      // The midnight tick, where k is 0, is labelled with its date ("dd.MM") instead of a time.
      if (!list.Add(at, k == 0 ? DateLabel(day) : at.toString(timeFormat))) return;
    }
  }
}

// Steps of days, weeks, months or years: the starts of the days that fall on the step.
void CalendarTicks(const TimeStep& step, qint64 from, const QDate& last, const QTimeZone& zone,
                   TickList& list) {
  const QDate first = QDateTime::fromMSecsSinceEpoch(from, zone).date();
  switch (step.unit) {
    case Unit::kDay:
    case Unit::kWeek:
      for (QDate day = first; day <= last; day = day.addDays(1)) {
        const bool onStep =
            step.unit == Unit::kWeek ? day.dayOfWeek() == 1 : day.toJulianDay() % step.count == 0;
        if (onStep && !list.Add(day.startOfDay(zone), DateLabel(day))) return;
      }
      return;
    case Unit::kMonth:
      for (QDate month(first.year(), first.month(), 1); month <= last; month = month.addMonths(1))
        if ((month.month() - 1) % step.count == 0 &&
            !list.Add(month.startOfDay(zone), month.toString(QStringLiteral("MM.yyyy"))))
          return;
      return;
    default:
      // The first year is rounded down to a multiple of count, so 2023 with a step of 5 starts at
      // 2020. Add drops years that fall before `from`.
      for (int year = first.year() - first.year() % step.count; year <= last.year(); year += step.count)
        if (!list.Add(QDate(year, 1, 1).startOfDay(zone), QString::number(year))) return;
  }
}

}  // namespace

// Months and years take average lengths here, used only to compare steps; the ticks themselves
// follow the calendar.
double TimeStep::NominalMs() const {
  switch (unit) {
    case Unit::kDay:
      return count * static_cast<double>(kDayMs);
    case Unit::kWeek:
      return count * 7.0 * kDayMs;
    case Unit::kMonth:
      return count * 30.44 * kDayMs;
    case Unit::kYear:
      return count * 365.25 * kDayMs;
    default:
      return static_cast<double>(ClockStepMs(*this));
  }
}

// Steps come in order of growing nominal length, and ChooseTimeTicks relies on that order when it
// takes the first one that fits.
const std::vector<TimeStep>& TimeStepLadder() {
  static const std::vector<TimeStep> kLadder = [] {
    std::vector<TimeStep> ladder;
    for (int n : {1, 2, 5, 10, 15, 30}) ladder.push_back({Unit::kSecond, n});
    for (int n : {1, 2, 5, 10, 15, 30}) ladder.push_back({Unit::kMinute, n});
    for (int n : {1, 2, 3, 6, 12}) ladder.push_back({Unit::kHour, n});
    for (int n : {1, 2}) ladder.push_back({Unit::kDay, n});
    ladder.push_back({Unit::kWeek, 1});
    for (int n : {1, 3}) ladder.push_back({Unit::kMonth, n});
    for (int n : {1, 2, 5, 10, 20, 50, 100}) ladder.push_back({Unit::kYear, n});
    return ladder;
  }();
  return kLadder;
}

TimeTicks ChooseTimeTicks(qint64 from, qint64 to, int widthPx, const QTimeZone& zone) {
  // At least two labels are allowed. With 6 that fit and a one-hour span, 5 minutes gives 12 and
  // is passed over, while 10 minutes gives 6 and is chosen. When no step fits, the last one (100
  // years) is used.
  const double most = std::max(2, widthPx / kTickLabelPixels);
  const auto& ladder = TimeStepLadder();
  const auto fits = std::find_if(ladder.begin(), ladder.end(), [&](const TimeStep& step) {
    return static_cast<double>(to - from) / step.NominalMs() <= most;
  });
  TimeTicks result{fits == ladder.end() ? ladder.back() : *fits, {}};
  if (to < from) return result;
  TickList list(from, to, result.ticks);
  const QDate last = QDateTime::fromMSecsSinceEpoch(to, zone).date();
  // Steps shorter than a day (seconds up to 12 hours) get clock ticks; a day and longer get
  // calendar ticks.
  if (result.step.NominalMs() < kDayMs)
    ClockTicks(result.step, from, last, zone, list);
  else
    CalendarTicks(result.step, from, last, zone, list);
  return result;
}

}  // namespace trend
