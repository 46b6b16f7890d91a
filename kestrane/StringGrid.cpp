/*
 * A QTableWidget that numbers rows as a string grid does: row 0 is the horizontal header and grid
 * row r is table row r - 1, a mapping that SetRowCount, Cells and SetCells all apply. Cells are
 * read-only, sizes are fixed and only one cell can be selected. Repaint paints header and cells at
 * once, for callers that change text without returning to the event loop.
 */
#include "kestrane/StringGrid.h"

#include <QHeaderView>

namespace kestrane {
namespace {

constexpr int kDefaultRowHeight = 24;

}  // namespace

TStringGrid::TStringGrid(int colCount, int rowCount, int defaultColWidth, QWidget* parent)
    : QTableWidget(parent) {
  setColumnCount(colCount);
  for (int col = 0; col < colCount; ++col) setHorizontalHeaderItem(col, new QTableWidgetItem);
  SetRowCount(rowCount);
  horizontalHeader()->setDefaultSectionSize(defaultColWidth);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(kDefaultRowHeight);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(kDefaultRowHeight);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);  // a long text is cut at the cell's edge
}

void TStringGrid::SetRowCount(int rows) {
  const int oldRows = rowCount();
  // The count includes the header row: SetRowCount(2) leaves one table row, and any count below 1
  // leaves none.
  setRowCount(std::max(rows - 1, 0));
  // Only the added rows get new items; existing rows keep their text.
  for (int row = oldRows; row < rowCount(); ++row) {
    for (int col = 0; col < columnCount(); ++col) {
      auto* item = new QTableWidgetItem;
      if (col == 0) {  // the fixed column looks like the header and is not selectable
        item->setBackground(palette().button());
        item->setFlags(Qt::ItemIsEnabled);
      }
      setItem(row, col, item);
    }
  }
}

QString TStringGrid::Cells(int col, int row) const {
  const QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
  // A missing item reads as an empty string, and SetCells ignores it.
  return cell ? cell->text() : QString();
}

void TStringGrid::SetCells(int col, int row, const QString& text) {
  QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
  if (cell) cell->setText(text);
}

void TStringGrid::Repaint() {
  horizontalHeader()->viewport()->repaint();
  viewport()->repaint();
  repaint();
}

}  // namespace kestrane
