/*
 * Checks how DecodeMeter turns a meter's data bytes into the padded texts of one table row, and
 * the helpers it uses for the state, the DN code and the flow, volume and hours counts.
 */
#include "meterdecode/MeterDecode.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/QStringPrinter.h"

#include "meterdecode/GridTexts.h"
#include "tests/support/MeterReadings.h"

namespace meterdecode {
namespace {

using test_support::With;
constexpr MeterBytes kDn50 = test_support::kDn50Reading<std::int32_t>;

// 123456789 counts at DN 50's 10000 per m³ give 12345.67890, and 12345 tenths give 1234.5 hours.
TEST(MeterDecodeTest, Dn50Reading) {
  const MeterReading r = DecodeMeter(kDn50, ".");
  EXPECT_EQ(r.dn, "         Ду50");
  EXPECT_EQ(r.state, "          OK ");
  EXPECT_EQ(r.flow, "5.62430");
  EXPECT_EQ(r.volume, "12345.67890");
  EXPECT_EQ(r.hours, "1234.5");
  EXPECT_EQ(r.dnCode, 7);
  EXPECT_EQ(r.volumeCount, 123456789u);
  EXPECT_EQ(r.hoursCount, 12345u);
}

TEST(MeterDecodeTest, Dn50ReadingWithCommaSeparator) {
  const MeterReading r = DecodeMeter(kDn50, ",");
  EXPECT_EQ(r.flow, "5,62430");
  EXPECT_EQ(r.volume, "12345,67890");
  EXPECT_EQ(r.hours, "1234,5");
}

// The error byte comes first and the deposit byte second: any nonzero error wins, and with no
// error a deposit byte of 10 or less means deposits.
TEST(MeterDecodeTest, StateFromErrorAndDepositBytes) {
  EXPECT_EQ(StateText(0, 10), "OK,отложения! ");
  EXPECT_EQ(StateText(0, 0), "OK,отложения! ");
  EXPECT_EQ(StateText(0, 11), "          OK ");
  EXPECT_EQ(StateText(0, 200), "          OK ");  // above 127: still unsigned
  EXPECT_EQ(StateText(1, 200), "      ERROR ");
  EXPECT_EQ(StateText(255, 5), "      ERROR ");
}

TEST(MeterDecodeTest, ErrorBlanksFlowButKeepsOtherReadings) {
  const MeterReading r = DecodeMeter(With(kDn50, 0, 1), ".");
  EXPECT_EQ(r.state, "      ERROR ");
  EXPECT_EQ(r.flow, "   ");
  EXPECT_EQ(r.dn, "         Ду50");
  EXPECT_EQ(r.volume, "12345.67890");
  EXPECT_EQ(r.hours, "1234.5");
}

// 0x57 keeps its low four bits, 7, and codes 13 to 15 fall back to 0.
TEST(MeterDecodeTest, DnCodeUsesLowFourBitsAndRejectsAbove12) {
  const struct {
    std::int32_t b12;
    std::int32_t code;
  } cases[] = {{0x07, 7}, {0x57, 7}, {0xF1, 1}, {0x0C, 12}, {0x00, 0},
               {0x0D, 0}, {0x0E, 0}, {0x0F, 0}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(DnCodeOf(c.b12), c.code) << c.b12;
}

TEST(MeterDecodeTest, EveryDnCodeShowsItsDiameter) {
  const int diameters[] = {10, 15, 20, 25, 32, 40, 50, 65, 80, 100, 150, 200};
  for (int code = 1; code <= 12; ++code)
    EXPECT_EQ(DecodeMeter(With(kDn50, 12, code), ".").dn,
              "         Ду" + QString::number(diameters[code - 1]));
}

// With no diameter, flow and volume show their raw counts marked with '  *': 0x90 is 144 flow
// counts, and 0xFF + 256 × 64 = 16639 is the top.
TEST(MeterDecodeTest, UnknownDnShowsRawCountsMarked) {
  for (std::int32_t b12 : {0x00, 0x0D, 0x0E, 0x0F}) {
    MeterBytes b = With(kDn50, 12, b12);
    b[1] = 0x90;
    b[2] = 0x00;
    const MeterReading r = DecodeMeter(b, ".");
    EXPECT_EQ(r.dnCode, 0);
    EXPECT_EQ(r.dn, "   Нет данных");
    EXPECT_EQ(r.flow, "144.00000  *");
    EXPECT_EQ(r.volume, "123456789.00000  *");
  }
  MeterBytes full = With(kDn50, 12, 0);
  full[1] = 0xFF;
  full[2] = 64;
  EXPECT_EQ(DecodeMeter(full, ".").flow, "16639.00000  *");
}

// A high byte above 64 is treated as zero, so 0x12 with 65 gives just 0x12.
TEST(MeterDecodeTest, FlowHighByteAbove64CountsAsZero) {
  EXPECT_EQ(FlowCountOf(0xE8, 0x03), 1000u);
  EXPECT_EQ(FlowCountOf(0xFF, 64), 16639u);
  EXPECT_EQ(FlowCountOf(0x12, 65), 0x12u);
  EXPECT_EQ(FlowCountOf(0x12, 255), 0x12u);
  EXPECT_EQ(FlowCountOf(0x90, 0), 144u);
}

// Byte 10 adds tens of millions: 5000000 + 1 × 10000000 = 15000000, or 1500 m³ at DN 50. At the
// top, 4294967295 + 2550000000 = 6844967295 wraps to 2549999999 in 32 bits.
TEST(MeterDecodeTest, VolumeCountAddsTensOfMillionsAndWraps) {
  MeterBytes b{};
  b[6] = 0x40;  // 5000000 = 0x004C4B40
  b[7] = 0x4B;
  b[8] = 0x4C;
  b[10] = 1;
  EXPECT_EQ(VolumeCountOf(b), 15000000u);
  b[12] = 7;
  EXPECT_EQ(DecodeMeter(b, ".").volume, "1500.00000");

  MeterBytes max{};
  for (int i = 6; i <= 9; ++i) max[i] = 0xFF;
  max[10] = 255;  // 4294967295 + 2550000000 wraps around 2^32
  EXPECT_EQ(VolumeCountOf(max), 2549999999u);
}

// DN code 11 divides by 150: 123456789 / 150 = 823045.26.
TEST(MeterDecodeTest, VolumeDivisorOfDn150Is150) {
  EXPECT_EQ(DecodeMeter(With(kDn50, 12, 11), ".").volume, "823045.26000");
}

// Three bytes at 0xFF give 16777215 tenths, or 1677721.5 hours.
TEST(MeterDecodeTest, HoursUseThreeBytes) {
  MeterBytes b{};
  b[3] = b[4] = b[5] = 0xFF;
  EXPECT_EQ(HoursCountOf(b), 16777215u);
  EXPECT_EQ(DecodeMeter(b, ".").hours, "1677721.5");
}

// Any byte in any position decodes to one of the row's texts.
TEST(MeterDecodeTest, AnyByteInAnyPositionDecodes) {
  // Each of the 256 values in each position must still give a known state, a DN text, and a
  // decimal point or the error blank.
  const QStringList states = {kStateOk, kStateDeposits, kStateError};
  for (std::size_t position = 0; position < kDn50.size(); ++position) {
    for (std::int32_t value = 0; value <= 255; ++value) {
      const MeterReading r = DecodeMeter(With(kDn50, position, value), ".");
      EXPECT_TRUE(states.contains(r.state));
      EXPECT_TRUE(r.dn == kNoDn || r.dn.startsWith(kDnPrefix)) << r.dn.toStdString();
      EXPECT_TRUE(r.flow == kFlowOnError || r.flow.contains('.')) << r.flow.toStdString();
      EXPECT_TRUE(r.volume.contains('.'));
    }
  }
}

}  // namespace
}  // namespace meterdecode
