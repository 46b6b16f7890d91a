/*
 * Reduces a track of ascending times and their values to the few points a chart needs for one
 * view. Span picks the readings in view plus one neighbour on each side, ColumnOf maps each time
 * to a pixel column, and LineBuilder keeps each column's lowest and highest reading while
 * splitting lines at blanks and long steps. JoinLines then merges lines across their narrowest
 * gaps. MarksPerColumn thins marked readings to one per column, GapStep derives the step that
 * counts as a gap, and NearestIndex finds the reading closest to a time.
 */
#include "trend/Decimate.h"

#include <algorithm>
#include <cmath>

namespace trend {
namespace {

// The readings that matter for the view: those inside, and one on each side.
std::pair<std::size_t, std::size_t> Span(const std::vector<std::int64_t>& times, const View& view) {
  auto first = std::lower_bound(times.begin(), times.end(), view.from,
                                [](std::int64_t t, double x) { return static_cast<double>(t) < x; });
  auto last = std::upper_bound(times.begin(), times.end(), view.to,
                               [](double x, std::int64_t t) { return x < static_cast<double>(t); });
  // Times 0, 10, 20, 30, 40 with a view of 15..25: first lands on 20 and last on 30; stepping out
  // one each way gives indices [1, 4), the readings 10, 20 and 30.
  if (first != times.begin()) --first;
  if (last != times.end()) ++last;
  return {static_cast<std::size_t>(first - times.begin()), static_cast<std::size_t>(last - times.begin())};
}

// Column of a time; readings left or right of the view get columns of their own.
long long ColumnOf(double time, const View& view) {
  // Width is the time per column, and max guards against a column count of zero. From 0 to 1000
  // over 10 columns the width is 100: time 250 falls in column 2, and time 1000 is clamped from 10
  // to 9.
  const double width = (view.to - view.from) / std::max(view.columns, 1);
  if (time < view.from) return -1;
  // Readings before the view share column -1 and those after it share column `columns`, so they
  // never merge with a visible column; a view of zero span sends in-view times to `columns` too.
  if (time > view.to || width <= 0) return view.columns;
  return std::min(static_cast<long long>((time - view.from) / width),
                  static_cast<long long>(view.columns - 1));
}

// Readings added in time order are grouped by column, and each column keeps only the indices of
// its lowest and highest value.
class LineBuilder {
 public:
  LineBuilder(const std::vector<std::int64_t>& times, const std::vector<double>& values)
      : times_(times), values_(values) {}

  void Add(std::size_t i, long long column) {
    // A reading in a new column first closes the previous column, then opens its own.
    if (column != column_) FlushColumn();
    if (!inColumn_) {
      column_ = column;
      min_ = max_ = i;
      inColumn_ = true;
      return;
    }
    // Strict comparisons keep the earliest of equal values.
    if (values_[i] < values_[min_]) min_ = i;
    if (values_[i] > values_[max_]) max_ = i;
  }

  void Break() {
    FlushColumn();
    // An empty line, as after two blanks in a row, is not kept.
    if (!line_.isEmpty()) lines_.push_back(std::move(line_));
    line_ = {};
  }

  std::vector<QList<QPointF>> Take() {
    Break();
    return std::move(lines_);
  }

 private:
  void FlushColumn() {
    if (!inColumn_) return;
    // The two points are written in index order, which is time order, and only once when one
    // reading is both lowest and highest.
    Point(std::min(min_, max_));
    if (min_ != max_) Point(std::max(min_, max_));
    inColumn_ = false;
  }
  void Point(std::size_t i) { line_.append(QPointF(static_cast<double>(times_[i]), values_[i])); }

  const std::vector<std::int64_t>& times_;
  const std::vector<double>& values_;
  std::vector<QList<QPointF>> lines_;
  QList<QPointF> line_;
  bool inColumn_ = false;
  long long column_ = 0;
  std::size_t min_ = 0;
  std::size_t max_ = 0;
};

}  // namespace

std::vector<QList<QPointF>> Decimate(const std::vector<std::int64_t>& times,
                                     const std::vector<double>& values, const View& view, double maxStep) {
  const auto [first, last] = Span(times, view);
  LineBuilder lines(times, values);
  bool previous = false;
  std::int64_t previousTime = 0;
  for (std::size_t i = first; i < last; ++i) {
    // A NaN value is a blank: it ends the line, and the next reading starts a new one without a
    // step check.
    if (std::isnan(values[i])) {
      lines.Break();
      previous = false;
      continue;
    }
    // A step longer than maxStep ends the line; with the default of infinity no step does.
    if (previous && static_cast<double>(times[i] - previousTime) > maxStep) lines.Break();
    lines.Add(i, ColumnOf(static_cast<double>(times[i]), view));
    previous = true;
    previousTime = times[i];
  }
  return lines.Take();
}

void JoinLines(std::vector<QList<QPointF>>& lines, std::size_t count, double visibleGap) {
  // With no more than `count` lines, or a count of zero, the lines are left as they are.
  if (lines.size() <= count || count == 0) return;
  // Gap i lies between line i and line i + 1; keep the `kept` widest: the
  // count - 1 widest, or every visible one where there are more.
  std::vector<double> gaps;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    gaps.push_back(lines[i + 1].front().x() - lines[i].back().x());
  const auto visible = static_cast<std::size_t>(
      std::count_if(gaps.begin(), gaps.end(), [visibleGap](double gap) { return gap >= visibleGap; }));
  // Five lines with gaps 5, 50, 2 and 40, and a count of 3: with visibleGap 100 no gap is visible,
  // so kept is 2; the gaps 50 and 40 stay while 5 and 2 are joined, giving three lines. With
  // visibleGap 3, three gaps are visible and four lines remain.
  const std::size_t kept = std::max(count - 1, visible);
  double narrowestKept = std::numeric_limits<double>::infinity();
  if (kept > 0) {
    std::vector<double> widest = gaps;
    const auto nth = widest.begin() + static_cast<long>(kept - 1);
    std::nth_element(widest.begin(), nth, widest.end(), std::greater<>());
    narrowestKept = *nth;
  }
  std::size_t keptSoFar = 0;
  std::vector<QList<QPointF>> joined{std::move(lines.front())};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // The keptSoFar bound stops ties at the threshold from keeping more than `kept` gaps.
    const bool keep = gaps[i] >= narrowestKept && keptSoFar < kept;
    if (keep) {
      ++keptSoFar;
      joined.push_back(std::move(lines[i + 1]));
    } else {
      // Joining appends the next line's points, so the drawn line runs straight across the gap.
      joined.back().append(lines[i + 1]);
    }
  }
  lines = std::move(joined);
}

std::vector<std::size_t> MarksPerColumn(const std::vector<std::int64_t>& times, const View& view,
                                        const std::function<bool(std::size_t)>& marked) {
  const auto [first, last] = Span(times, view);
  std::vector<std::size_t> marks;
  // It starts below -1, so the first marked reading always counts.
  long long lastColumn = -2;
  for (std::size_t i = first; i < last; ++i) {
    const double time = static_cast<double>(times[i]);
    // The neighbours that Span adds outside the view are skipped here.
    if (time < view.from || time > view.to || !marked(i)) continue;
    const long long column = ColumnOf(time, view);
    if (column == lastColumn) continue;
    marks.push_back(i);
    lastColumn = column;
  }
  return marks;
}

double GapStep(const std::vector<std::int64_t>& times) {
  if (times.size() < 3) return std::numeric_limits<double>::infinity();
  // The median of up to 1001 steps spread over the whole track.
  std::vector<std::int64_t> steps;
  // With 10 001 readings the stride is 10 000 / 1001 = 9; up to 2002 readings, every step is
  // sampled.
  const std::size_t stride = std::max<std::size_t>(1, (times.size() - 1) / 1001);
  for (std::size_t i = 1; i < times.size(); i += stride) steps.push_back(times[i] - times[i - 1]);
  std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
  const auto median = static_cast<double>(steps[steps.size() / 2]);
  constexpr double kStepsInGap = 3.0;
  constexpr double kShortest = 1000.0;  // polls by hand a moment apart are no gap
  // Readings a minute apart give 180 000 ms. A median of 200 ms is first raised to 1000, giving
  // 3000. Fewer than three readings give infinity, so no line ever breaks.
  return std::max(median, kShortest) * kStepsInGap;
}

std::size_t NearestIndex(const std::vector<std::int64_t>& times, double time) {
  const auto after = std::lower_bound(times.begin(), times.end(), time,
                                      [](std::int64_t t, double x) { return static_cast<double>(t) < x; });
  if (after == times.begin()) return 0;
  if (after == times.end()) return times.size() - 1;
  const auto before = after - 1;
  // A time exactly midway goes to the earlier reading; times before the first or after the last
  // reading return the end indices.
  const bool beforeNearer = time - static_cast<double>(*before) <= static_cast<double>(*after) - time;
  return static_cast<std::size_t>((beforeNearer ? before : after) - times.begin());
}

}  // namespace trend
