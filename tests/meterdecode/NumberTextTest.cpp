/*
 * Checks the number texts of a table row. FixedText rounds to a number of significant digits, then
 * prints a fixed count of decimals with the given separator, and HoursText prints a count of
 * tenths of hours.
 */
#include "meterdecode/NumberText.h"

#include <gtest/gtest.h>

#include "tests/support/QStringPrinter.h"

namespace meterdecode {
namespace {

struct FixedCase {
  double value;
  int significantDigits;
  QString expected;
};

class FixedTextTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedTextTest, RoundsThenShowsFiveDecimals) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(FixedText(c.value, c.significantDigits, 5, "."), c.expected) << c.value;
}

// Flow texts round to five significant digits, so 16639 / 88.9 = 187.1676… shows as 187.17000 and
// 9.999996 rounds up to 10.00000.
INSTANTIATE_TEST_SUITE_P(Flow, FixedTextTest,
                         ::testing::Values(FixedCase{1000 / 177.8, 5, "5.62430"},  // 5.6242969…
                                           FixedCase{16639.0, 5, "16639.00000"},
                                           FixedCase{1 / 17778.0, 5, "0.00006"},  // 0.0000562…
                                           FixedCase{0.0, 5, "0.00000"},
                                           FixedCase{16639 / 88.9, 5,
                                                     "187.17000"},  // five significant digits only
                                           FixedCase{9.999996, 5, "10.00000"},  // carry into a new digit
                                           FixedCase{0.000004, 5, "0.00000"},  // below half of the last place
                                           FixedCase{0.000006, 5, "0.00001"},
                                           FixedCase{0.125, 2, "0.13000"},  // an exact half goes up
                                           FixedCase{144.0, 5, "144.00000"}));

// Volume texts keep twelve significant digits: 1000000000 / 150 = 6666666.666… keeps seven integer
// and five decimal digits, 6666666.66667.
INSTANTIATE_TEST_SUITE_P(Volume, FixedTextTest,
                         ::testing::Values(FixedCase{123456789 / 10000.0, 12, "12345.67890"},
                                           FixedCase{123456789 / 150.0, 12, "823045.26000"},
                                           FixedCase{15000000 / 10000.0, 12, "1500.00000"},
                                           FixedCase{4294967295.0, 12, "4294967295.00000"},
                                           FixedCase{1000000000 / 150.0, 12,
                                                     "6666666.66667"},  // twelve digits
                                           FixedCase{1 / 100000.0, 12, "0.00001"}));

// FlowText and VolumeText give the same digits as the matching flow and volume cases above, here
// with a comma.
TEST(FixedTextTest, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(FlowText(1000 / 177.8, ","), "5,62430");
  EXPECT_EQ(VolumeText(123456789 / 150.0, ","), "823045,26000");
}

// Counts are tenths of an hour, and a zero tenth is left off, so 120 shows as 12 and 5 as 0.5.
TEST(HoursTextTest, ShowsTenthsOnlyWhenNotZero) {
  const struct {
    std::uint32_t count;
    const char* point;
    const char* comma;
  } cases[] = {
      {12345, "1234.5", "1234,5"},          {120, "12", "12"}, {5, "0.5", "0,5"}, {0, "0", "0"},
      {16777215, "1677721.5", "1677721,5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoursText(c.count, "."), c.point) << c.count;
    EXPECT_EQ(HoursText(c.count, ","), c.comma) << c.count;
  }
}

}  // namespace
}  // namespace meterdecode
