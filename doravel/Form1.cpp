#include "doravel/Form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "busproto/BusPort.h"
#include "busproto/CommPortLink.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "portchoice/ComMenu.h"
#include "windowbus/PaintingSleeper.h"

namespace {

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                   int height) {
  auto* label = Place(new QLabel(caption, parent), name, left, top, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      CommPort1(busproto::MakeBusPort()),
      ownLink_(std::make_unique<busproto::CommPortLink>(*CommPort1)),
      ownSleeper_(std::make_unique<windowbus::PaintingSleeper>()),
      link_(*ownLink_),
      operation_(link_, *ownSleeper_, [this] { ownSleeper_->Wake(); }) {
  Build();
}

TForm1::TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper, QWidget* parent)
    : QMainWindow(parent), CommPort1(busproto::MakeBusPort()), link_(link), operation_(link_, sleeper) {
  Build();
}

void TForm1::Build() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Doravel"));
  QFont designFont = font();
  designFont.setPixelSize(13);
  setFont(designFont);
  // Outer size 459 x 256 at 414, 151: Qt sizes the inside, so take off a
  // typical frame of 4-pixel borders and a 27-pixel caption.
  move(414, 151);
  resize(459 - 2 * 4, 256 - 2 * 4 - 27);
  BuildControls();
  BuildMenu();
  ConnectHandlers();
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  setCentralWidget(client);

  GroupBox1 = Place(new QGroupBox(QStringLiteral("Изменение номера"), client), "GroupBox1", 256, 8, 169, 153);
  GroupBox2 =
      Place(new QGroupBox(QStringLiteral("Определение номера"), client), "GroupBox2", 24, 8, 209, 153);

  ListBox1 = Place(new QListWidget(GroupBox2), "ListBox1", 32, 32, 65, 105);
  Button1 = Place(new QPushButton(QStringLiteral("Старт"), GroupBox2), "Button1", 120, 112, 75, 25);
  Label3 = PlaceLabel(GroupBox2, "Label3", QString(), 112, 64, 3, 16);

  Label1 = PlaceLabel(GroupBox1, "Label1", QStringLiteral("Текущий"), 8, 40, 60, 16);
  Edit1 = Place(new QLineEdit(GroupBox1), "Edit1", 80, 32, 65, 24);
  Label2 = PlaceLabel(GroupBox1, "Label2", QStringLiteral("Новый"), 10, 71, 45, 16);
  Edit2 = Place(new QLineEdit(GroupBox1), "Edit2", 80, 72, 65, 24);
  Button2 = Place(new QPushButton(QStringLiteral("Запись"), GroupBox1), "Button2", 48, 112, 75, 25);

  // The right-hand panel comes first in the tab order.
  QWidget::setTabOrder(Edit1, Edit2);
  QWidget::setTabOrder(Edit2, Button2);
  QWidget::setTabOrder(Button2, ListBox1);
  QWidget::setTabOrder(ListBox1, Button1);
  Edit1->setFocus();
}

void TForm1::BuildMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  N1 = MainMenu1->addMenu(QStringLiteral("Порт"));
  N1->setObjectName(QStringLiteral("N1"));
  COM11 = N1->addAction(QStringLiteral("COM1"));
  COM11->setObjectName(QStringLiteral("COM11"));
  COM21 = N1->addAction(QStringLiteral("COM2"));
  COM21->setObjectName(QStringLiteral("COM21"));
  // Checkable only to show the mark; the handlers set both marks themselves.
  COM11->setCheckable(true);
  COM21->setCheckable(true);
  portMenu_ = new portchoice::ComMenu(N1, {COM11, COM21});
  ChooseDevice = portMenu_->ChooseDevice;
}

void TForm1::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, fw::Guarded([this] { Button1Click(Button1); }));
  connect(Button2, &QPushButton::clicked, this, fw::Guarded([this] { Button2Click(Button2); }));
  connect(COM11, &QAction::triggered, this, fw::Guarded([this] { COM11Click(COM11); }));
  connect(COM21, &QAction::triggered, this, fw::Guarded([this] { COM21Click(COM21); }));
}

void TForm1::FormCreate(QObject*) {
  FPortNumber = 1;
  COM11->setChecked(true);
  COM21->setChecked(false);
}

void TForm1::COM11Click(QObject*) {
  FPortNumber = 1;
  COM11->setChecked(true);
  COM21->setChecked(false);
}

void TForm1::COM21Click(QObject*) {
  FPortNumber = 2;
  COM21->setChecked(true);
  COM11->setChecked(false);
}

// A bus operation keeps the window painted while it sleeps and takes no
// input; a close stops it, and the window closes once it has ended.
void TForm1::closeEvent(QCloseEvent* event) {
  if (operation_.StopIfBusy()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}
