#include "flowbus/Schedule.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace flowbus {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr seconds kDay = hours(24);

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The moments a calendar day's clock shows `ofDay`: one, or two for a time
// the local clock shows twice (fall back), earlier first; a time it skips
// (spring forward) is the moment just after the gap.
std::vector<WallTime> Moments(std::tm day, seconds ofDay, bool local) {
  day.tm_hour = static_cast<int>(ofDay.count() / 3600);
  day.tm_min = static_cast<int>(ofDay.count() % 3600 / 60);
  day.tm_sec = static_cast<int>(ofDay.count() % 60);
  if (!local) return {std::chrono::system_clock::from_time_t(timegm(&day))};
  std::vector<WallTime> moments;
  for (const int dst : {1, 0}) {  // summer time comes first on a night that shows an hour twice
    std::tm asked = day;
    asked.tm_isdst = dst;
    const std::time_t t = std::mktime(&asked);
    const std::tm shown = Calendar(std::chrono::system_clock::from_time_t(t), true);
    const bool showsIt = t != static_cast<std::time_t>(-1) && shown.tm_mday == day.tm_mday &&
                         shown.tm_hour == day.tm_hour && shown.tm_min == day.tm_min && shown.tm_isdst == dst;
    const WallTime moment = std::chrono::system_clock::from_time_t(t);
    if (showsIt && (moments.empty() || moments.back() != moment)) moments.push_back(moment);
  }
  if (moments.empty()) {
    day.tm_isdst = -1;
    moments.push_back(std::chrono::system_clock::from_time_t(std::mktime(&day)));
  }
  std::sort(moments.begin(), moments.end());
  return moments;
}

// Whole days, or whole hours that divide a day: slots a calendar day can hold.
bool ByCalendarDays(seconds every) {
  const bool wholeDays = every % kDay == seconds(0);
  const bool hoursInADay = every % hours(1) == seconds(0) && kDay % every == seconds(0);
  return wholeDays || hoursInADay;
}

}  // namespace

std::tm Calendar(WallTime time, bool local) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  if (local)
    localtime_r(&t, &tm);
  else
    gmtime_r(&t, &tm);
  return tm;
}

WallTime NextSlot(WallTime now, std::chrono::seconds interval) {
  const auto sinceEpoch = now.time_since_epoch();
  const auto slots = sinceEpoch / interval;  // whole intervals passed
  return WallTime(std::chrono::duration_cast<WallTime::duration>(interval * (slots + 1)));
}

long SkippedSlots(WallTime previous, WallTime next, std::chrono::seconds interval) {
  return static_cast<long>((next - NextSlot(previous, interval)) / interval);
}

std::optional<std::string> ScheduleProblem(const ScheduleSpec& spec) {
  if (!spec.at || ByCalendarDays(spec.every)) return std::nullopt;
  return "--at takes an interval of whole days, or of whole hours that divide a day (1h, 2h, 3h, 4h, 6h, 8h, "
         "12h)";
}

std::variant<std::chrono::minutes, std::string> ParseTimeOfDay(const std::string& text) {
  const std::string why = "bad time of day '" + text + "': expected HH:MM, 00:00 to 23:59";
  if (text.size() != 5 || text[2] != ':') return why;
  for (std::size_t i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return why;
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h > 23 || m > 59) return why;
  return minutes(h * 60 + m);
}

bool Schedule::ByCalendar() const { return spec_.at || (spec_.local && ByCalendarDays(spec_.every)); }

WallTime Schedule::Next(WallTime now) const {
  if (!ByCalendar()) return NextSlot(now, spec_.every);
  const seconds offset = spec_.at.value_or(minutes(0));
  const bool byDays = spec_.every % kDay == seconds(0);
  const long everyDays = byDays ? static_cast<long>(spec_.every / kDay) : 1;
  const long perDay = byDays ? 1 : static_cast<long>(kDay / spec_.every);
  // The slots of the days from the one before `now` on; the first after it.
  std::tm day = Calendar(now, spec_.local);
  day.tm_mday -= 1;
  for (long d = 0; d <= everyDays + 2; ++d, ++day.tm_mday) {
    std::tm normal = day;
    normal.tm_hour = 12;  // midday: the date is the same however the zone's offset moves
    normal.tm_isdst = -1;
    const std::time_t middle = spec_.local ? std::mktime(&normal) : timegm(&normal);
    if (middle == static_cast<std::time_t>(-1)) continue;
    if (byDays && DaysFromCivil(normal.tm_year + 1900, normal.tm_mon + 1, normal.tm_mday) % everyDays != 0)
      continue;
    // A daily slot is taken once, at the first of two moments; hourly ones at
    // each, so an hour the clock shows twice is polled twice, as the hours are.
    std::optional<WallTime> first;
    for (long k = 0; k < perDay; ++k) {
      const seconds ofDay = (offset + spec_.every * k) % kDay;
      const std::vector<WallTime> moments = Moments(normal, ofDay, spec_.local);
      for (std::size_t m = 0; m < (byDays ? 1 : moments.size()); ++m)
        if (moments[m] > now && (!first || moments[m] < *first)) first = moments[m];
    }
    if (first) return *first;
  }
  return NextSlot(now, spec_.every);  // not reached for a sane zone
}

long Schedule::SlotsBetween(WallTime after, WallTime before) const {
  if (!ByCalendar()) {
    if (before <= after) return 0;
    const WallTime first = NextSlot(after, spec_.every);
    if (first >= before) return 0;
    return static_cast<long>((before - first - WallTime::duration(1)) / spec_.every) + 1;
  }
  long count = 0;
  for (WallTime slot = Next(after); slot < before && count < 100000; slot = Next(slot)) ++count;
  return count;
}

std::string Schedule::Text(WallTime slot) const {
  if (!spec_.local) return records::IsoUtc(slot);
  const std::tm tm = Calendar(slot, true);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return text;
}

}  // namespace flowbus
