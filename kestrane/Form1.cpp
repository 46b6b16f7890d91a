#include "kestrane/Form1.h"

#include <exception>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

#include "busproto/BusPort.h"
#include "busproto/CommPortLink.h"
#include "kestrane/Anchors.h"
#include "kestrane/GridTexts.h"
#include "platform/runtime/Application.h"
#include "portchoice/ComMenu.h"

namespace kestrane {
namespace {

constexpr QSize kClientSize{688, 404};  // above the status bar
}  // namespace

TForm1::TForm1() : TForm1(nullptr, nullptr) {}

TForm1::TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper) : TForm1(&link, &sleeper) {}

TForm1::TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper)
    : CommPort1(busproto::MakeBusPort()),
      ownLink_(link ? nullptr : std::make_unique<busproto::CommPortLink>(*CommPort1)),
      ownSleeper_(sleeper ? nullptr : std::make_unique<windowbus::PaintingSleeper>()),
      link_(link ? *link : *ownLink_),
      sleeper_(sleeper ? *sleeper : *ownSleeper_),
      operation_(link_, sleeper_, [this] {
        if (ownSleeper_) ownSleeper_->Wake();
      }) {
  setWindowTitle(QStringLiteral("Kestrane"));
  BuildControls();
  BuildMenu();
  // A tick that falls due during an operation is skipped, not run inside it.
  Timer1 = std::make_unique<TTimer>(this, [this] {
    if (!operation_.Busy()) Run(&TForm1::Button1Click, nullptr);
  });
  resize(kClientSize.width(),
         MainMenu1->sizeHint().height() + kClientSize.height() + StatusBar1->sizeHint().height());
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  client->resize(kClientSize);
  setCentralWidget(client);
  auto* anchors = new TAnchors(client, kClientSize);

  StringGrid1 = new TStringGrid(6, 2, 100, client);
  anchors->Place(StringGrid1, {40, 16, 617, 280}, akLeft | akTop | akRight | akBottom);

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setRange(0, 255);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  anchors->Place(ProgressBar1, {40, 319, 617, 20}, akLeft | akRight | akBottom);

  Button2 = new QPushButton(QStringLiteral("Поиск"), client);
  anchors->Place(Button2, {40, 359, 75, 25}, akLeft | akBottom);
  connect(Button2, &QPushButton::clicked, this, [this] { Run(&TForm1::Button2Click, Button2); });

  Button1 = new QPushButton(QStringLiteral("Запрос"), client);
  anchors->Place(Button1, {152, 359, 75, 25}, akLeft | akBottom);
  connect(Button1, &QPushButton::clicked, this, [this] { Run(&TForm1::Button1Click, Button1); });

  CheckBox1 = new QCheckBox(QStringLiteral("Автозапрос"), client);
  anchors->Place(CheckBox1, {432, 352, 105, 33}, akRight | akBottom);
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { Run(&TForm1::CheckBox1Click, CheckBox1); });

  Edit1 = new QLineEdit(QStringLiteral("10"), client);
  edit1Background_ = Edit1->palette().color(QPalette::Base);
  anchors->Place(Edit1, {541, 358, 57, 24}, akRight | akBottom);

  Label1 = new QLabel(QStringLiteral("минут"), client);
  anchors->Place(Label1, {608, 360, 44, 16}, akRight | akBottom);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  setStatusBar(StatusBar1);
  PortError = new QLabel(StatusBar1);
  PortError->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 4px; }"));
  PortError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  PortError->hide();
  StatusBar1->addPermanentWidget(PortError, 1);

  // Focus order: grid, "Запрос", "Поиск", the check box, the minutes.
  setTabOrder(StringGrid1, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, CheckBox1);
  setTabOrder(CheckBox1, Edit1);
  StringGrid1->setFocus();
}

void TForm1::BuildMenu() {
  MainMenu1 = menuBar();
  N1 = MainMenu1->addMenu(QStringLiteral("Порт"));
  COM11 = N1->addAction(QStringLiteral("COM1"));
  COM21 = N1->addAction(QStringLiteral("COM2"));
  COM11->setCheckable(true);
  COM21->setCheckable(true);
  connect(COM11, &QAction::triggered, this, [this] { Run(&TForm1::COM11Click, COM11); });
  connect(COM21, &QAction::triggered, this, [this] { Run(&TForm1::COM21Click, COM21); });
  portMenu_ = new portchoice::ComMenu(N1, {COM11, COM21});
  ChooseDevice = portMenu_->ChooseDevice;
}

// What a handler throws is shown by the application object and the window
// goes on. It is caught here, before it could unwind through Qt's own
// frames, which do not release what they hold when an exception passes.
void TForm1::Run(void (TForm1::*handler)(QObject*), QObject* sender) {
  try {
    (this->*handler)(sender);
  } catch (const std::exception& error) {
    fw::Application().ShowException(error.what());
  } catch (...) {
    fw::Application().ShowException("Unknown exception");
  }
  // The window was closed during the operation, which has ended now.
  if (operation_.StopRequested() && !operation_.Busy()) close();
}

bool TForm1::RunOnPort(const std::function<void()>& work, bool automatic) {
  const std::uint32_t error = operation_.RunOnPort(FPortNumber, work);
  if (error == 0) {
    PortError->clear();
    PortError->hide();
    return true;
  }
  const QString reason = portMenu_->FailureText(FPortNumber, error);
  if (automatic) {  // no dialog piling up at every tick
    PortError->setText(reason);
    PortError->setToolTip(reason);
    PortError->show();
  } else {
    fw::Application().MessageBox(reason.toStdString(), "Порт COM" + std::to_string(FPortNumber),
                                 fw::MB_OK | fw::MB_ICONEXCLAMATION);
  }
  return false;
}

// Closing during an operation stops it; the window closes once it has ended.
void TForm1::closeEvent(QCloseEvent* event) {
  if (operation_.StopIfBusy()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Run(&TForm1::FormActivate, this);
  // A menu item's (empty) status tip would replace the status line's text.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

// The first showing counts as an activation even where no window manager
// hands the window the focus (a bare X server, a kiosk session).
void TForm1::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) Run(&TForm1::FormActivate, this);
  QMainWindow::showEvent(event);
}

// The first activation only: a later one (after another window or a message
// box) must not take the user's port choice back to COM1.
void TForm1::FormActivate(QObject*) {
  if (activated_) return;
  activated_ = true;
  for (int col = 0; col < 6; ++col) StringGrid1->SetCells(col, 0, kHeaderTexts[col]);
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

}  // namespace kestrane
