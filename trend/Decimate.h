#pragma once
// What of a long series a chart draws: per pixel column the smallest and the
// largest value, in time order, so that a year of readings draws as fast as a
// day's and no peak or dip disappears. Pure functions over a track's columns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <QList>
#include <QPointF>

namespace trend {

// The part of the time axis on screen and the pixel columns it spans.
struct View {
  double from = 0;  // milliseconds since the epoch
  double to = 0;
  int columns = 1;
};

// The lines to draw: points of consecutive readings. A blank value, or a step
// in time longer than `maxStep`, ends a line and starts the next. The last
// reading before the view and the first after it are kept so that the lines
// run to the edges. Within a line, each column keeps at most two points: its
// minimum and its maximum.
std::vector<QList<QPointF>> Decimate(const std::vector<std::int64_t>& times,
                                     const std::vector<double>& values, const View& view,
                                     double maxStep = std::numeric_limits<double>::infinity());

// At most `count` lines where the gaps allow: where there are more, those
// separated by the shortest gaps are joined (a chart draws each line as an
// item of its own), but never across a gap of `visibleGap` or more (a pixel
// column's time), which the joined line would be seen to cross.
void JoinLines(std::vector<QList<QPointF>>& lines, std::size_t count,
               double visibleGap = std::numeric_limits<double>::infinity());

// The first reading in each column of the view that `marked` picks, in time order.
std::vector<std::size_t> MarksPerColumn(const std::vector<std::int64_t>& times, const View& view,
                                        const std::function<bool(std::size_t)>& marked);

// The step between readings longer than which a line breaks: a few times the
// usual step, so that the hours a PC was off show as a gap.
double GapStep(const std::vector<std::int64_t>& times);

// The reading nearest to `time`; times must not be empty.
std::size_t NearestIndex(const std::vector<std::int64_t>& times, double time);

}  // namespace trend
