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

  // What the chart shows ("Счётчик 5, days.csv"): the first part of a saved
  // picture's title line and of its suggested file name.
  void SetSubject(const QString& subject) { subject_ = subject; }
  // The subject and the period shown, as the title line of a saved picture.
  QString PictureTitle() const;
  // A file name for the picture that common file systems take.
  QString SuggestedFileName() const;

  // Writes the chart as it is shown, under its title line; nothing or why not.
  std::optional<QString> SavePng(const QString& path) const;

 private:
  void SavePngClick();

  TrendChart* chart_ = nullptr;
  QString subject_;
};

// `name` with what FAT, network shares or a shell would refuse or misread
// (/ \ : * ? " < > | and control characters) replaced by '-', and no dot or
// space at its end.
QString SafeFileName(QString name);

}  // namespace trend
