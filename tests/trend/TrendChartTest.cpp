// A chart of one track: the value axes fit what is in view, whatever moved
// them since, and the lines follow the track as it changes.

#include "trend/TrendChart.h"

#include <gtest/gtest.h>

#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <cmath>

namespace trend {
namespace {

TEST(TrendChartTest, TheValueAxesFitTheViewWhateverMovedThemAndFollowTheTrack) {
  records::Track track;
  for (int i = 0; i < 6; ++i)
    track.Append(1797033600000 + i * 600000, 2.0 + i, 1000.0 + 10 * i, records::State::kOk);
  TrendChart chart;
  chart.resize(800, 400);
  chart.SetTrack(&track);
  chart.Redraw();
  const auto range = [](const QValueAxis* axis) { return std::pair(axis->min(), axis->max()); };
  const auto flow = range(chart.FlowAxis()), volume = range(chart.VolumeAxis());
  EXPECT_EQ(flow.first, 0.0);  // flow from zero
  EXPECT_GE(flow.second, 7.0);
  EXPECT_LE(volume.first, 1000.0);
  EXPECT_GE(volume.second, 1050.0);

  // Moved by something else (a zoom of the chart's own), the same view fits them again.
  chart.FlowAxis()->setRange(-50, 5000);
  chart.VolumeAxis()->setRange(0, 1);
  chart.Redraw();
  EXPECT_EQ(range(chart.FlowAxis()), flow);
  EXPECT_EQ(range(chart.VolumeAxis()), volume);

  // A reading beyond them: the axes and the lines take it in.
  track.Append(track.times.back() + 600000, 40.0, 1200.0, records::State::kOk);
  chart.TrackChanged();
  EXPECT_GE(chart.FlowAxis()->max(), 40.0);
  EXPECT_GE(chart.VolumeAxis()->max(), 1200.0);
  EXPECT_EQ(chart.FlowLines().front()->points().back(),
            QPointF(static_cast<double>(track.times.back()), 40.0));
  EXPECT_EQ(chart.VolumeLines().front()->count(), 7);
}

// A reading with no neighbour to draw a line to is drawn as a point: the
// first of a trend, and one between two polls the meter did not answer.
TEST(TrendChartTest, EveryReadingWithAValueIsSeen) {
  using records::State;
  constexpr std::int64_t kStart = 1797033600000, kStep = 600000;
  records::Track track;
  track.Append(kStart, 3.0, 1000.0, State::kOk);
  TrendChart chart;
  chart.resize(800, 400);
  chart.SetTrack(&track);
  chart.Redraw();
  EXPECT_EQ(chart.LoneFlowPoints()->points(), QList<QPointF>({QPointF(kStart, 3.0)}));
  EXPECT_EQ(chart.LoneVolumePoints()->points(), QList<QPointF>({QPointF(kStart, 1000.0)}));
  // One value alone: a narrow band around it, not a twentieth of it each way.
  EXPECT_GE(chart.VolumeAxis()->min(), 990.0);
  EXPECT_LE(chart.VolumeAxis()->max(), 1010.0);

  const std::pair<double, State> later[] = {{4.0, State::kOk}, {records::kBlank, State::kNoAnswer},
                                            {5.0, State::kOk}, {records::kBlank, State::kNoAnswer},
                                            {6.0, State::kOk}, {7.0, State::kOk}};
  for (const auto& [flow, state] : later)
    track.Append(track.times.back() + kStep, flow, std::isnan(flow) ? flow : 1000.0 + flow, state);
  chart.TrackChanged();
  EXPECT_EQ(chart.LoneFlowPoints()->points(), QList<QPointF>({QPointF(kStart + 3 * kStep, 5.0)}));
  // The silent polls' marks sit inside the plot, above its bottom edge.
  ASSERT_EQ(chart.SilentMarks()->count(), 2);
  for (const QPointF& mark : chart.SilentMarks()->points()) EXPECT_GT(mark.y(), chart.FlowAxis()->min());
}

// An empty chart says why: no readings, a meter that never answered, one whose DN is not known.
TEST(TrendChartTest, AnEmptyChartSaysWhy) {
  using records::State;
  records::Track silent, noDn;
  silent.Append(1797033600000, records::kBlank, records::kBlank, State::kNoAnswer);
  noDn.Append(1797033600000, records::kBlank, records::kBlank, State::kOk);
  TrendChart chart;
  const std::pair<const records::Track*, QString> cases[] = {
      {nullptr, "Нет показаний"},
      {&silent, "Счётчик не ответил ни разу"},
      {&noDn, "Расход и объём не известны: счётчик не сообщает DN"},
  };
  for (const auto& [track, why] : cases) {
    chart.SetTrack(track);
    EXPECT_EQ(chart.chart()->title(), why);
  }
}

}  // namespace
}  // namespace trend
