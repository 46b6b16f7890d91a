// The time axis's ticks: round local times, labels that name them exactly,
// the step that fits the width, across the days of 23 and 25 hours.

#include <gtest/gtest.h>

#include <QDateTime>

#include "trend/TimeTicks.h"

namespace trend {
namespace {

using Unit = TimeStep::Unit;

// The width is the chart's width in pixels. The unit and count are the step the chooser must pick
// for the span from one time to the other.
struct TickCase {
  const char* what;
  QDateTime from, to;
  int width;
  Unit unit;
  int count;
};

// Whether `at` (local) is a round time of `step`.
bool OnStep(const QDateTime& at, const TimeStep& step) {
  const QTime time = at.time();
  const QDate date = at.date();
  // The checks run on local wall time, counted in milliseconds since local midnight. On a day when
  // the clocks change, an hourly tick is still expected on the local round hour.
  const int ms = time.msecsSinceStartOfDay();
  switch (step.unit) {
    case Unit::kSecond:
      return ms % (step.count * 1000) == 0;
    case Unit::kMinute:
      return ms % (step.count * 60000) == 0;
    case Unit::kHour:
      // A step of 3 hours allows local 00:00, 03:00, 06:00 and so on. A step of 12 hours allows
      // only midnight and noon.
      return ms % (step.count * 3600000) == 0;
    case Unit::kDay:
      // The Julian day number is taken modulo the count. So with a two-day step the ticks fall on
      // every other day in one run that does not restart at each month.
      return ms == 0 && date.toJulianDay() % step.count == 0;
    case Unit::kWeek:
      // Qt numbers Monday as 1, so weekly ticks must fall on Monday midnights.
      return ms == 0 && date.dayOfWeek() == 1;
    case Unit::kMonth:
      // The month is counted from zero. A count of 3 allows the first day of January, April, July
      // and October.
      return ms == 0 && date.day() == 1 && (date.month() - 1) % step.count == 0;
    case Unit::kYear:
      // A count of 10 allows the first day of years divisible by ten, such as 1930 and 1940.
      return ms == 0 && date.dayOfYear() == 1 && date.year() % step.count == 0;
  }
  return false;
}

// What the label of a tick at `at` must say.
QString LabelFor(const QDateTime& at, const TimeStep& step) {
  if (step.unit == Unit::kYear) return at.toString(QStringLiteral("yyyy"));
  if (step.unit == Unit::kMonth) return at.toString(QStringLiteral("MM.yyyy"));
  // Day and week steps always land on midnight, so their ticks carry the date. A smaller step
  // carries the date only at midnight and the time elsewhere.
  if (at.time() == QTime(0, 0)) return at.toString(QStringLiteral("dd.MM"));
  return at.toString(step.unit == Unit::kSecond ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

TEST(TimeTicks, RoundLocalTimesLabelledExactlyWithTheStepThatFits) {
  const QTimeZone zone("Europe/Berlin");
  // The test needs the zone's rules from the system's time zone data. Without them it is skipped
  // rather than failed.
  if (!zone.isValid()) GTEST_SKIP() << "no time zone data";
  const auto at = [&](int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone);
  };
  // The cases include the zone's 23-hour and 25-hour days and a narrow 150-pixel chart. They show
  // the step growing as the span grows or the width shrinks.
  const TickCase cases[] = {
      {"two minutes", at(2026, 12, 8, 19, 39, 30), at(2026, 12, 8, 19, 41, 30), 800, Unit::kSecond, 15},
      {"five minutes, off the minute", at(2026, 12, 8, 19, 39, 7), at(2026, 12, 8, 19, 44, 7), 800,
       Unit::kSecond, 30},
      {"ten minutes", at(2026, 12, 8, 19, 39, 7), at(2026, 12, 8, 19, 49, 7), 800, Unit::kMinute, 1},
      {"an hour", at(2026, 12, 8, 19, 13), at(2026, 12, 8, 20, 13), 800, Unit::kMinute, 10},
      {"six hours over midnight", at(2026, 12, 8, 21, 13), at(2026, 12, 9, 3, 13), 800, Unit::kHour, 1},
      {"a day", at(2026, 12, 8, 20, 19), at(2026, 12, 9, 20, 19), 800, Unit::kHour, 3},
      {"a day of 23 hours", at(2026, 3, 28, 12, 0), at(2026, 3, 29, 12, 0), 800, Unit::kHour, 3},
      {"six hours over the hour shown twice", at(2026, 10, 25, 0, 0), at(2026, 10, 25, 6, 0), 800,
       Unit::kHour, 1},
      {"a day of 25 hours", at(2026, 10, 24, 12, 0), at(2026, 10, 25, 12, 0), 800, Unit::kHour, 3},
      {"three and a half days", at(2026, 12, 8, 20, 19), at(2026, 12, 12, 8, 0), 800, Unit::kHour, 12},
      {"a week", at(2026, 12, 5, 7, 11), at(2026, 12, 12, 7, 11), 800, Unit::kDay, 1},
      {"a month", at(2026, 11, 13, 0, 0), at(2026, 12, 13, 0, 0), 800, Unit::kWeek, 1},
      {"a month, wide", at(2026, 11, 13, 0, 0), at(2026, 12, 13, 0, 0), 1600, Unit::kDay, 2},
      {"a quarter", at(2026, 9, 13, 0, 0), at(2026, 12, 13, 0, 0), 800, Unit::kMonth, 1},
      {"a year", at(2025, 12, 13, 0, 0), at(2026, 12, 13, 0, 0), 800, Unit::kMonth, 3},
      {"two years", at(2024, 12, 13, 0, 0), at(2026, 12, 13, 0, 0), 800, Unit::kMonth, 3},
      {"a day, narrow", at(2026, 12, 8, 20, 19), at(2026, 12, 9, 20, 19), 150, Unit::kHour, 12},
      {"a century", at(1930, 1, 1, 0, 0), at(2030, 1, 1, 0, 0), 800, Unit::kYear, 10},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 from = c.from.toMSecsSinceEpoch(), to = c.to.toMSecsSinceEpoch();
    const TimeTicks ticks = ChooseTimeTicks(from, to, c.width, zone);
    EXPECT_EQ(ticks.step.unit, c.unit);
    EXPECT_EQ(ticks.step.count, c.count);
    ASSERT_GE(ticks.ticks.size(), 2u);
    // The tick count may not exceed the number of labels that fit the width plus one, and there
    // are never fewer than two.
    EXPECT_LE(static_cast<int>(ticks.ticks.size()), std::max(2, c.width / kTickLabelPixels) + 1);
    for (std::size_t i = 0; i < ticks.ticks.size(); ++i) {
      const TimeTick& tick = ticks.ticks[i];
      const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick.ms, zone);
      SCOPED_TRACE(local.toString(Qt::ISODate).toStdString());
      EXPECT_GE(tick.ms, from);
      EXPECT_LE(tick.ms, to);
      EXPECT_TRUE(OnStep(local, ticks.step));
      EXPECT_EQ(tick.label, LabelFor(local, ticks.step));
      if (i > 0) {
        EXPECT_GT(tick.ms, ticks.ticks[i - 1].ms);
        // Labels must differ from one tick to the next. So on the day an hour repeats, only one of
        // its two occurrences may carry a tick.
        EXPECT_NE(tick.label, ticks.ticks[i - 1].label);
      }
    }
  }
}

// Midnights carry the date, so a week shows each day once and in order.
TEST(TimeTicks, AWeekShowsEveryDateInTurn) {
  const QTimeZone zone("Europe/Berlin");
  if (!zone.isValid()) GTEST_SKIP() << "no time zone data";
  // The week starts at 07:11, so its first midnight is the next day. It ends at 07:11 seven days
  // later, which leaves seven midnights and one label for each.
  const QDateTime from(QDate(2026, 12, 5), QTime(7, 11), zone);
  const TimeTicks ticks =
      ChooseTimeTicks(from.toMSecsSinceEpoch(), from.addDays(7).toMSecsSinceEpoch(), 800, zone);
  QStringList labels;
  for (const TimeTick& tick : ticks.ticks) labels << tick.label;
  EXPECT_EQ(labels, QStringList({"06.12", "07.12", "08.12", "09.12", "10.12", "11.12", "12.12"}));
}

}  // namespace
}  // namespace trend
