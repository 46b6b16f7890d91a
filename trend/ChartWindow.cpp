#include "trend/ChartWindow.h"

#include <QAction>
#include <QFileDialog>
#include <QImageWriter>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>

#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "trend/TrendChart.h"

namespace trend {

ChartWindow::ChartWindow(QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  chart_ = new TrendChart(this);
  auto* tools = addToolBar(QStringLiteral("График"));
  tools->setMovable(false);
  ResetZoomAction = tools->addAction(QStringLiteral("Исходный масштаб"));
  ResetZoomAction->setShortcut(Qt::Key_Home);
  connect(ResetZoomAction, &QAction::triggered, this, fw::Guarded([this] { chart_->ResetZoom(); }));
  SavePngAction = tools->addAction(QStringLiteral("Сохранить как PNG"));
  connect(SavePngAction, &QAction::triggered, this, fw::Guarded([this] { SavePngClick(); }));
  statusBar()->showMessage(QStringLiteral(
      "Выделите участок мышью, чтобы увеличить; колесо — масштаб; Shift или средняя кнопка — сдвиг"));
  setCentralWidget(chart_);
  resize(900, 520);
}

std::optional<QString> ChartWindow::SavePng(const QString& path) const {
  QImageWriter writer(path, "png");
  if (writer.write(chart_->grab().toImage())) return std::nullopt;
  return writer.errorString();
}

void ChartWindow::SavePngClick() {
  QString path = QFileDialog::getSaveFileName(
      this, SavePngAction->text(), windowTitle() + QStringLiteral(".png"), QStringLiteral("PNG (*.png)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  if (auto why = SavePng(path))
    fw::Application().MessageBox("Не удалось сохранить " + path.toStdString() + ": " + why->toStdString(),
                                 SavePngAction->text().toStdString(), fw::MB_OK | fw::MB_ICONEXCLAMATION);
}

}  // namespace trend
