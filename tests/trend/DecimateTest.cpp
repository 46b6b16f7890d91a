/*
 * Tests the trend helpers. Decimate turns readings into lines of points, keeping each column's
 * lowest and highest value and starting a new line at a blank value or an over-long step.
 * JoinLines merges lines across their narrowest gaps. MarksPerColumn picks one marked reading per
 * column, GapStep gives the step length that counts as a gap, and NearestIndex finds the closest
 * reading to a time. View's third field is the column count, as the year test's 800 columns and
 * its bound of 1600 points show.
 */
#include "trend/Decimate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace trend {
namespace {

using Line = std::vector<std::pair<double, double>>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// As maxStep, infinity means no step is long enough to break a line.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Converts QPointF lists to plain pairs so EXPECT_EQ can compare them with the expected lines and
// print both.
std::vector<Line> Plain(const std::vector<QList<QPointF>>& lines) {
  std::vector<Line> plain;
  for (const auto& line : lines) {
    plain.emplace_back();
    for (const QPointF& p : line) plain.back().emplace_back(p.x(), p.y());
  }
  return plain;
}

struct DecimateCase {
  std::string name;
  std::vector<std::int64_t> times;
  std::vector<double> values;
  View view;
  double maxStep;
  std::vector<Line> expected;
};

class DecimateTest : public ::testing::TestWithParam<DecimateCase> {};

TEST_P(DecimateTest, KeepsEachColumnsMinimumAndMaximum) {
  const DecimateCase& c = GetParam();
  EXPECT_EQ(Plain(Decimate(c.times, c.values, c.view, c.maxStep)), c.expected);
}

// For example, in EachColumnOnItsOwn the view 0 to 20 has two columns: times 0 to 3 hold 2, 7, 1,
// 3 and keep (1, 7) and (2, 1); times 10 to 13 hold 4, 4, 9, 0 and keep (12, 9) and (13, 0). In
// ALongStepBreaksTheLine, the step of 90 from 10 to 100 exceeds 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimateTest,
    ::testing::Values(
        DecimateCase{"FewerReadingsThanColumnsAreAllKept",
                     {0, 10, 20, 30},
                     {1, 2, 3, 4},
                     {0, 30, 30},
                     kNever,
                     {{{0, 1}, {10, 2}, {20, 3}, {30, 4}}}},
        // The peak (9) and the dip (1) survive, in time order; the rest go.
        DecimateCase{"OneColumnKeepsItsPeakAndDipInTimeOrder",
                     {0, 1, 2, 3, 4, 5},
                     {5, 3, 9, 4, 1, 6},
                     {0, 5, 1},
                     kNever,
                     {{{2, 9}, {4, 1}}}},
        DecimateCase{"DipBeforePeak", {0, 1, 2, 3}, {5, 0, 2, 8}, {0, 3, 1}, kNever, {{{1, 0}, {3, 8}}}},
        DecimateCase{"EachColumnOnItsOwn",
                     {0, 1, 2, 3, 10, 11, 12, 13},
                     {2, 7, 1, 3, 4, 4, 9, 0},
                     {0, 20, 2},
                     kNever,
                     {{{1, 7}, {2, 1}, {12, 9}, {13, 0}}}},
        DecimateCase{"AFlatColumnIsOnePoint", {0, 1, 2}, {7, 7, 7}, {0, 2, 1}, kNever, {{{0, 7}}}},
        DecimateCase{"ABlankValueBreaksTheLine",
                     {0, 10, 20, 30},
                     {1, kNan, 3, 4},
                     {0, 30, 30},
                     kNever,
                     {{{0, 1}}, {{20, 3}, {30, 4}}}},
        DecimateCase{"ALongStepBreaksTheLine",
                     {0, 10, 100, 110},
                     {1, 2, 3, 4},
                     {0, 110, 110},
                     50,
                     {{{0, 1}, {10, 2}}, {{100, 3}, {110, 4}}}},
        // Outside the view only the nearest reading on each side is drawn (up to the edge).
        DecimateCase{"OneReadingEachSideOfTheView",
                     {0, 10, 20, 30, 40},
                     {1, 2, 3, 4, 5},
                     {15, 25, 10},
                     kNever,
                     {{{10, 2}, {20, 3}, {30, 4}}}},
        DecimateCase{"AllBlank", {0, 10}, {kNan, kNan}, {0, 10, 10}, kNever, {}},
        DecimateCase{"NoReadings", {}, {}, {0, 10, 10}, kNever, {}}),
    [](const auto& param) { return param.param.name; });

TEST(DecimateTest, AYearOfReadingsDrawsAsTwoPointsPerColumnWithEveryExtremeKept) {
  std::vector<std::int64_t> times;
  std::vector<double> values;
  // 52560 ten-minute readings make 365 days.
  for (int i = 0; i < 52560; ++i) {  // ten-minute readings
    times.push_back(static_cast<std::int64_t>(i) * 600000);
    values.push_back(std::sin(i / 50.0));
  }
  // The two spikes are next to each other, so both must survive the column they share with other
  // readings.
  values[31000] = 40;  // one reading far above the rest
  values[31001] = -40;
  const View view{0, static_cast<double>(times.back()), 800};
  const auto lines = Decimate(times, values, view);
  ASSERT_EQ(lines.size(), 1u);
  // 800 columns with a peak and a dip each is 1600 points at most.
  EXPECT_LE(lines[0].size(), 1600);
  // Starting at 0 works because sin stays within ±1, so only the spikes can reach ±40.
  double low = 0, high = 0;
  for (const QPointF& p : lines[0]) {
    low = std::min(low, p.y());
    high = std::max(high, p.y());
  }
  EXPECT_EQ(high, 40);
  EXPECT_EQ(low, -40);
}

struct JoinCase {
  std::string name;
  std::size_t count;
  std::vector<std::vector<double>> expectedStarts;  // the x of each line's points
  // The infinite default means no gap counts as visible.
  double visibleGap = std::numeric_limits<double>::infinity();
};

class JoinLinesTest : public ::testing::TestWithParam<JoinCase> {};

// Lines at x 0-1, 11-12, 62-63, 83-84: gaps of 10, 50 and 20.
TEST_P(JoinLinesTest, JoinsAcrossTheNarrowestGapsFirst) {
  std::vector<QList<QPointF>> lines = {
      {{0, 0}, {1, 0}}, {{11, 0}, {12, 0}}, {{62, 0}, {63, 0}}, {{83, 0}, {84, 0}}};
  JoinLines(lines, GetParam().count, GetParam().visibleGap);
  std::vector<std::vector<double>> xs;
  for (const auto& line : lines) {
    xs.emplace_back();
    for (const QPointF& p : line) xs.back().push_back(p.x());
  }
  EXPECT_EQ(xs, GetParam().expectedStarts);
}

// The gaps are 10 (1 to 11), 50 (12 to 62) and 20 (63 to 83). Three lines join only the 10 gap;
// two lines also join the 20 gap. With visibleGap 15, the 50 and 20 gaps stay open, so three lines
// remain even when one is asked for; with 10, the 10 gap counts as visible too, so all four stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinLinesTest,
    ::testing::Values(JoinCase{"EnoughRoom", 4, {{0, 1}, {11, 12}, {62, 63}, {83, 84}}},
                      JoinCase{"ThreeKeepTheTwoWidest", 3, {{0, 1, 11, 12}, {62, 63}, {83, 84}}},
                      JoinCase{"TwoKeepTheWidest", 2, {{0, 1, 11, 12}, {62, 63, 83, 84}}},
                      JoinCase{"One", 1, {{0, 1, 11, 12, 62, 63, 83, 84}}},
                      // Gaps of 15 or more show on screen: never joined, however many lines.
                      JoinCase{"OneButTwoGapsShow", 1, {{0, 1, 11, 12}, {62, 63}, {83, 84}}, 15},
                      JoinCase{"ThreeAndTwoGapsShow", 3, {{0, 1, 11, 12}, {62, 63}, {83, 84}}, 15},
                      JoinCase{"OneAndEveryGapShows", 1, {{0, 1}, {11, 12}, {62, 63}, {83, 84}}, 10}),
    [](const auto& param) { return param.param.name; });

TEST(MarksPerColumnTest, TheFirstMarkedReadingOfEachColumnInsideTheView) {
  const std::vector<std::int64_t> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const auto odd = [](std::size_t i) { return i % 2 == 1; };
  // With two columns over 0 to 10, the first odd readings are 1 and 5. Over 2 to 6, 3 and 5 fall
  // in different narrow columns and 7 lies outside the view.
  EXPECT_THAT(MarksPerColumn(times, View{0, 10, 2}, odd), ::testing::ElementsAre(1, 5));
  EXPECT_THAT(MarksPerColumn(times, View{2, 6, 100}, odd), ::testing::ElementsAre(3, 5));
}

TEST(GapStepTest, AFewTimesTheUsualStep) {
  std::vector<std::int64_t> tenMinutes;
  tenMinutes.reserve(101);
  for (int i = 0; i < 100; ++i) tenMinutes.push_back(i * 600000LL);
  tenMinutes.push_back(tenMinutes.back() + 86400000LL);  // one long gap does not move the median
  // Three times the median step: 600000 ms gives 1800000, and the single day-long step leaves the
  // median unchanged.
  EXPECT_EQ(GapStep(tenMinutes), 1800000.0);
  // The 100 ms median step is raised to one second, and three times that is 3000.
  EXPECT_EQ(GapStep({0, 100, 200, 300}), 3000.0);  // a second at least
  // With a single step, infinity is expected, so no step counts as a gap.
  EXPECT_EQ(GapStep({0, 600000}), std::numeric_limits<double>::infinity());
}

TEST(NearestIndexTest, PicksTheCloserNeighbour) {
  const std::vector<std::int64_t> times = {100, 200, 400};
  // The midpoint 150 goes to the earlier reading; times before the first reading or after the last
  // map to the end indexes.
  const std::vector<std::pair<double, std::size_t>> cases = {{0, 0},   {100, 0}, {149, 0}, {150, 0},
                                                             {151, 1}, {299, 1}, {301, 2}, {1000, 2}};
  for (const auto& [time, index] : cases) EXPECT_EQ(NearestIndex(times, time), index) << time;
}

}  // namespace
}  // namespace trend
