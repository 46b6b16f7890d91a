/*
 * Shows a ChoiceModel as a table of devices and, for each COM number, an editable combo box with a
 * note label beneath it. Fill rebuilds the table and the combos from the model; the constructor
 * calls it once, and the refresh button calls it after model_.Refresh(). accept reads each combo
 * back through ChoiceOf into the model and saves. It closes the dialog only when Save reports no
 * problem.
 */
#include "portchoice/PortDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace portchoice {
namespace {

// The order must match the cells that Fill builds for each row.
const QStringList kColumns = {QStringLiteral("Устройство"),        QStringLiteral("Состояние"),
                              QStringLiteral("Описание"),          QStringLiteral("Изготовитель"),
                              QStringLiteral("Серийный номер"),    QStringLiteral("VID:PID"),
                              QStringLiteral("/dev/serial/by-id/")};

QString ItemText(const DeviceRow& row) {
  // The label is shown before the path only when it differs from the path; a missing device gets a
  // note.
  QString text = row.label == row.path ? row.path : QStringLiteral("%1 — %2").arg(row.label, row.path);
  if (!row.present) text += QStringLiteral(" (нет устройства)");
  return text;
}

}  // namespace

PortDialog::PortDialog(ChoiceModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(QStringLiteral("Устройства портов"));
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(new QLabel(QStringLiteral("Последовательные устройства:"), this));
  Devices = new QTableWidget(0, static_cast<int>(kColumns.size()), this);
  Devices->setHorizontalHeaderLabels(kColumns);
  // Cells are read-only; choices are made only through the combo boxes.
  Devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Devices->setSelectionBehavior(QAbstractItemView::SelectRows);
  Devices->verticalHeader()->hide();
  Devices->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(Devices);

  auto* form = new QFormLayout;
  for (const int number : model_.ComNumbers()) {
    auto* combo = new QComboBox(this);
    combo->setEditable(true);  // a path Qt does not list (a pseudo-terminal) can be typed
    // NoInsert keeps typed text out of the list, so entry i+1 always stays row i of the model.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumContentsLength(40);
    // Keyed by COM number, so Fill and ChoiceOf find each number's combo and note.
    Choices.insert(number, combo);
    form->addRow(QStringLiteral("COM%1:").arg(number), combo);
    auto* note = new QLabel(this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #a04000"));
    Notes.insert(number, note);
    // The note takes a form row of its own, with no label, under its combo.
    form->addRow(QString(), note);
  }
  layout->addLayout(form);

  SaveError = new QLabel(this);
  SaveError->setWordWrap(true);
  SaveError->setStyleSheet(QStringLiteral("color: #c00000"));
  SaveError->hide();
  layout->addWidget(SaveError);
  // An unreadable store is shown from the start, because choices made here then last only while
  // the program runs.
  if (const QString unreadable = model_.ReadError(); !unreadable.isEmpty()) {
    SaveError->setText(
        QStringLiteral("Выбор устройств не прочитан (%1). Выбранное здесь действует, пока программа открыта.")
            .arg(unreadable));
    SaveError->show();
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The reset role does not close the dialog. Refresh also discards choices that are picked but
  // not yet stored.
  RefreshButton = buttons->addButton(QStringLiteral("Обновить"), QDialogButtonBox::ResetRole);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &PortDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PortDialog::reject);
  connect(RefreshButton, &QPushButton::clicked, this, [this] {
    model_.Refresh();
    Fill();
  });
  layout->addWidget(buttons);
  Fill();
  resize(900, 400);
}

void PortDialog::Fill() {
  const QList<DeviceRow>& rows = model_.Rows();
  // Items are created anew on each Fill; setItem hands each one to the table.
  Devices->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const DeviceRow& row = rows[r];
    const QStringList cells = {row.node,
                               row.present ? QStringLiteral("есть") : QStringLiteral("нет устройства"),
                               row.label == row.path ? QString() : row.label,
                               row.manufacturer,
                               row.serialNumber,
                               row.ids,
                               row.byId};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (!row.present) item->setForeground(Qt::gray);
      Devices->setItem(r, c, item);
    }
  }
  Devices->resizeColumnsToContents();
  Devices->resizeRowsToContents();

  for (const int number : model_.ComNumbers()) {
    QComboBox* combo = Choices.value(number);
    combo->clear();
    // Entry 0 is the default, with empty data; each row follows at index row+1 with its path as
    // data.
    combo->addItem(QStringLiteral("по умолчанию — %1").arg(model_.DefaultPath(number)), QString());
    for (const DeviceRow& row : rows) combo->addItem(ItemText(row), row.path);
    // ChosenRow gives -1 for the default, which selects entry 0; row 3 selects entry 4.
    combo->setCurrentIndex(model_.ChosenRow(number) + 1);
    const QString note = model_.OverrideNote(number);
    Notes.value(number)->setText(note);
    Notes.value(number)->setVisible(!note.isEmpty());
  }
}

// A list entry stands for its device; anything typed is taken as a path.
QString PortDialog::ChoiceOf(int comNumber) const {
  const QComboBox* combo = Choices.value(comNumber);
  // Text that equals an entry's text stands for that entry's data, so the default entry gives an
  // empty choice. Any other text is taken as a typed path.
  const int index = combo->findText(combo->currentText());
  return index >= 0 ? combo->itemData(index).toString() : combo->currentText().trimmed();
}

void PortDialog::accept() {
  // Every number is passed to Choose; Save then writes only those that changed.
  for (const int number : model_.ComNumbers()) model_.Choose(number, ChoiceOf(number));
  const QString problem = model_.Save();
  if (problem.isEmpty()) {
    // The dialog closes only when everything was stored.
    QDialog::accept();
    return;
  }
  // On failure the dialog stays open, and the choices already apply to this process.
  SaveError->setText(
      QStringLiteral("Выбор не сохранён (%1): он действует, пока программа открыта. Исправьте права на "
                     "файл и нажмите OK ещё раз или закройте окно.")
          .arg(problem));
  SaveError->show();
}

}  // namespace portchoice
