#pragma once
// A grid of text cells addressed as (column, row), with row 0 the fixed
// header row and column 0 the fixed label column. Row 0 is the table's header
// so that it stays in view when the rows scroll. RowCount counts the header.

#include <QTableWidget>

namespace kestrane {

class TStringGrid : public QTableWidget {
 public:
  TStringGrid(int colCount, int rowCount, int defaultColWidth, QWidget* parent);

  int ColCount() const { return columnCount(); }
  int RowCount() const { return rowCount() + 1; }
  void SetRowCount(int rows);

  QString Cells(int col, int row) const;
  void SetCells(int col, int row, const QString& text);

  // Paints the grid now, without waiting for the event loop.
  void Repaint();
};

}  // namespace kestrane
