#pragma once
// The texts the poller writes into its grid and status line. Spaces inside the
// texts are part of them: they align the columns.

#include <QString>

namespace meterdecode {

inline const QString kHeaderTexts[6] = {
    QStringLiteral("        Номер "), QStringLiteral("             Ду "), QStringLiteral("   Состояние "),
    QStringLiteral(" Расход,м^3/ч"),  QStringLiteral("   Объём, м^3 "),   QStringLiteral(" Наработка, ч "),
};

inline const QString kBlankCell = QStringLiteral("  ");
inline const QString kAddressLabelPrefix = QStringLiteral("           ");
inline const QString kStatusChecked = QStringLiteral("     Проверено: ");
inline const QString kStatusFound = QStringLiteral(" ,  найдено:  ");

inline const QString kMarker = QStringLiteral("  *");
inline const QString kDnPrefix = QStringLiteral("         Ду");
inline const QString kNoDn = QStringLiteral("   Нет данных");
inline const QString kStateOk = QStringLiteral("          OK ");
inline const QString kStateDeposits = QStringLiteral("OK,отложения! ");
inline const QString kStateError = QStringLiteral("      ERROR ");
inline const QString kStateNoLink = QStringLiteral("     Нет связи ");
inline const QString kFlowOnError = QStringLiteral("   ");
inline const QString kBlankReading = QStringLiteral("     ");

}  // namespace meterdecode
