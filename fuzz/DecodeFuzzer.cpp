// Any thirteen meter bytes, either decimal separator: the five grid texts
// must be well formed and say what the bytes say.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QRegularExpression>
#include <QString>

#include "meterdecode/GridTexts.h"
#include "meterdecode/MeterDecode.h"
#include "meterdecode/MeterTables.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The number a fixed-point text shows, after checking it has exactly `decimals` places.
double NumberOf(QString text, const QString& point, int decimals) {
  // Accepts digits, one separator of either kind and more digits; the position check below then
  // fixes which separator and how many places.
  static const QRegularExpression shape(QStringLiteral("^[0-9]+[.,][0-9]+$"));
  Check(shape.match(text).hasMatch());
  // With one separator its index must be size minus decimals minus one: for "12,34567" and five
  // places that is 8 - 5 - 1 = 2.
  Check(text.indexOf(point) == text.size() - decimals - 1);
  bool ok = false;
  const double value = text.replace(point, QStringLiteral(".")).toDouble(&ok);
  Check(ok);
  return value;
}

// `shown` is `exact` rounded to `significant` digits and to at most `decimals` decimals.
void CheckRounded(double shown, double exact, int significant, int decimals) {
  if (exact == 0) return Check(shown == 0);
  // The step of the last significant digit: exact 1234.5 with 5 digits gives 10^(3 - 5 + 1) = 0.1;
  // the coarser of this and the decimals' step bounds the error to half a step, with a little
  // slack for floating point.
  const double digitStep = std::pow(10.0, std::floor(std::log10(exact)) - significant + 1);
  const double step = std::max(digitStep, std::pow(10.0, -decimals));
  Check(std::fabs(shown - exact) <= step * 0.5 * (1 + 1e-9) + exact * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Thirteen meter bytes plus data[13], whose low bit picks the decimal separator.
  if (size < 14) return 0;
  meterdecode::MeterBytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = data[i];
  const QString point = (data[13] & 1) ? QStringLiteral(",") : QStringLiteral(".");
  const meterdecode::MeterReading r = meterdecode::DecodeMeter(b, point);

  // A low nibble above kMaxDnCode is treated as code 0, which also selects the first divisors and
  // the marker.
  const int code = (b[12] & 0x0F) > meterdecode::kMaxDnCode ? 0 : (b[12] & 0x0F);
  Check(r.dnCode == code);
  Check(r.dn == (code == 0 ? meterdecode::kNoDn
                           : meterdecode::kDnPrefix + QString::number(meterdecode::DnValues[code])));

  // Hours are a 24-bit little-endian count of tenths: 12345 shows as "1234" + point + "5", while
  // 12340 shows as "1234" with no decimal part.
  const std::uint32_t hours = b[3] + b[4] * 256u + b[5] * 65536u;
  Check(r.hoursCount == hours);
  QString hoursText = QString::number(hours / 10);
  if (hours % 10 != 0) hoursText += point + QString::number(hours % 10);
  Check(r.hours == hoursText);

  // Only code 0 texts carry the marker suffix; it is chopped off before the number is parsed.
  const QString mark = code == 0 ? meterdecode::kMarker : QString();
  const std::uint32_t volume = b[6] + b[7] * 0x100u + b[8] * 0x10000u + b[9] * 0x1000000u + b[10] * 10000000u;
  Check(r.volumeCount == volume);
  Check(r.volume.endsWith(mark));
  // Volume must match its count over the code's divisor to 12 significant digits and at most 5
  // decimals.
  CheckRounded(NumberOf(r.volume.chopped(mark.size()), point, 5),
               static_cast<double>(volume) / meterdecode::VolumeDivisors[code], 12, 5);

  // A nonzero first byte forces the error state and the fixed error flow text; otherwise the state
  // follows whether b[11] exceeds 10.
  if (b[0] != 0) {
    Check(r.state == meterdecode::kStateError);
    Check(r.flow == meterdecode::kFlowOnError);
  } else {
    Check(r.state == (b[11] > 10 ? meterdecode::kStateOk : meterdecode::kStateDeposits));
    // A high byte above 64 counts as zero, so a flow of 0x41 in b[2] reads as b[1] alone, checked
    // to 5 significant digits.
    const std::uint32_t flowCount = (b[2] > 64 ? 0 : b[2]) * 256u + b[1];
    Check(r.flow.endsWith(mark));
    CheckRounded(NumberOf(r.flow.chopped(mark.size()), point, 5), flowCount / meterdecode::FlowDivisors[code],
                 5, 5);
  }
  return 0;
}
