/*
 * Builds a main window with the chart as its central widget, a fixed tool bar whose two actions
 * reset the chart's zoom and save it as a PNG, and a status line of mouse hints. A saved picture
 * is the chart's current image under a title band naming the subject and the shown period. The
 * suggested file name carries the same subject with the period in days, passed through
 * SafeFileName.
 */
#include "trend/ChartWindow.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>

#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "trend/TrendChart.h"

namespace trend {

ChartWindow::ChartWindow(QWidget* parent) : QMainWindow(parent) {
  // Closing the window also deletes it, with the chart and actions it owns.
  setAttribute(Qt::WA_DeleteOnClose);
  chart_ = new TrendChart(this);
  auto* tools = addToolBar(QStringLiteral("График"));
  tools->setMovable(false);
  ResetZoomAction = tools->addAction(QStringLiteral("Исходный масштаб"));
  // Home resets the zoom as well as the tool bar button does.
  ResetZoomAction->setShortcut(Qt::Key_Home);
  connect(ResetZoomAction, &QAction::triggered, this, fw::Guarded([this] { chart_->ResetZoom(); }));
  SavePngAction = tools->addAction(QStringLiteral("Сохранить как PNG"));
  connect(SavePngAction, &QAction::triggered, this, fw::Guarded([this] { SavePngClick(); }));
  statusBar()->showMessage(QStringLiteral(
      "Выделите участок мышью, чтобы увеличить; колесо — масштаб; Shift или средняя кнопка — сдвиг"));
  setCentralWidget(chart_);
  resize(900, 520);
}

namespace {

QString Period(double from, double to) {
  const QString format = QStringLiteral("dd.MM.yyyy HH:mm");
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)).toString(format) + QStringLiteral(" – ") +
         QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to)).toString(format);
}

}  // namespace

// Each forbidden or control character becomes '-', then trailing dots and spaces are removed one
// by one: "a:b. " gives "a-b"; a name made only of dots or spaces comes back empty.
QString SafeFileName(QString name) {
  for (QChar& c : name)
    if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) c = QLatin1Char('-');
  while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) name.chop(1);
  return name;
}

QString ChartWindow::PictureTitle() const {
  const QString period = Period(chart_->From(), chart_->To());
  return subject_.isEmpty() ? period : subject_ + QStringLiteral(", ") + period;
}

QString ChartWindow::SuggestedFileName() const {
  const QString day = QStringLiteral("yyyy-MM-dd");
  const QString period = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(chart_->From())).toString(day) +
                         QStringLiteral(" – ") +
                         QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(chart_->To())).toString(day);
  // The name is cleaned before ".png" is added, so the trailing-dot rule can never cut into the
  // extension.
  return SafeFileName((subject_.isEmpty() ? period : subject_ + QLatin1Char(' ') + period)) +
         QStringLiteral(".png");
}

std::optional<QString> ChartWindow::SavePng(const QString& path) const {
  const QImage shown = chart_->grab().toImage();
  const QFontMetrics metrics(font());
  // The title band is two text lines tall: with a line height of 16 pixels, a 900×520 chart
  // becomes a 900×552 picture.
  const int band = metrics.height() * 2;
  QImage picture(shown.width(), shown.height() + band, QImage::Format_ARGB32);
  picture.fill(Qt::white);
  {
    // The painter lives in its own block so that it ends, with all its drawing in the image,
    // before the writer reads the image.
    QPainter painter(&picture);
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, picture.width(), band), Qt::AlignCenter, PictureTitle());
    painter.drawImage(0, band, shown);
  }
  QImageWriter writer(path, "png");
  // On success the result is empty; otherwise it is the writer's own description of what went
  // wrong.
  if (writer.write(picture)) return std::nullopt;
  return writer.errorString();
}

void ChartWindow::SavePngClick() {
  QString path = QFileDialog::getSaveFileName(this, SavePngAction->text(), SuggestedFileName(),
                                              QStringLiteral("PNG (*.png)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  // The extension is added only when it is missing in any letter case, so "Chart.PNG" stays as
  // typed.
  if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  if (auto why = SavePng(path))
    fw::Application().MessageBox("Не удалось сохранить " + path.toStdString() + ": " + why->toStdString(),
                                 SavePngAction->text().toStdString(), fw::MB_OK | fw::MB_ICONEXCLAMATION);
}

}  // namespace trend
