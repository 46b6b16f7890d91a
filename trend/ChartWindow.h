#pragma once
// A window around a trend chart: its tool bar ("Исходный масштаб",
// "Сохранить как PNG") and a status line that says how to use the mouse.
// The live trend of a meter and an opened record both build on it.

#include <optional>

#include <QMainWindow>
#include <QString>

class QAction;

namespace trend {

class TrendChart;

class ChartWindow : public QMainWindow {
 public:
  explicit ChartWindow(QWidget* parent = nullptr);

  TrendChart* Chart() const { return chart_; }
  QAction* ResetZoomAction = nullptr;
  QAction* SavePngAction = nullptr;

  // Writes the chart as it is shown; nothing or why not.
  std::optional<QString> SavePng(const QString& path) const;

 private:
  void SavePngClick();

  TrendChart* chart_ = nullptr;
};

}  // namespace trend
