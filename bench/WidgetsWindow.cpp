// A second floor for the programs' start-up: one window with the kinds of
// widgets the two programs show (menu, table, list, group box, buttons,
// check box, entry fields, labels, progress and status bar) and Cyrillic
// texts in them, with no bus code at all. What a program costs beyond this
// window is its own; what this window costs beyond the minimal one is Qt's
// price for drawing text in those widgets (fonts, styles, glyph caches).

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("widgets"));
  QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Порт"));
  menu->addAction(QStringLiteral("COM1"))->setCheckable(true);
  menu->addAction(QStringLiteral("COM2"))->setCheckable(true);

  auto* client = new QWidget(&window);
  auto* column = new QVBoxLayout(client);
  auto* table = new QTableWidget(1, 6, client);
  table->setHorizontalHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Ду"),
                                    QStringLiteral("Состояние"), QStringLiteral("Расход"),
                                    QStringLiteral("Объём"), QStringLiteral("Время")});
  column->addWidget(table);
  auto* progress = new QProgressBar(client);
  progress->setRange(0, 255);
  column->addWidget(progress);

  auto* row = new QHBoxLayout;
  auto* group = new QGroupBox(QStringLiteral("Определение номера"), client);
  auto* groupColumn = new QVBoxLayout(group);
  groupColumn->addWidget(new QListWidget(group));
  groupColumn->addWidget(new QLabel(QStringLiteral("НЕТ 255     "), group));
  row->addWidget(group);
  row->addWidget(new QPushButton(QStringLiteral("Поиск"), client));
  row->addWidget(new QPushButton(QStringLiteral("Запрос"), client));
  row->addWidget(new QCheckBox(QStringLiteral("Автозапрос"), client));
  row->addWidget(new QLineEdit(QStringLiteral("10"), client));
  row->addWidget(new QLabel(QStringLiteral("минут"), client));
  column->addLayout(row);
  window.setCentralWidget(client);
  window.statusBar()->showMessage(QStringLiteral("     Проверено: 0 ,  найдено:  0"));
  window.resize(688, 460);
  window.show();
  return application.exec();
}
