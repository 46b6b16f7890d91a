// A chart of one track: the value axes fit what is in view, whatever moved
// them since, and the lines follow the track as it changes.

#include "trend/TrendChart.h"

#include <gtest/gtest.h>

#include <QLineSeries>
#include <QValueAxis>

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

}  // namespace
}  // namespace trend
