#include "kestrane/Form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

#include "meterdecode/GridTexts.h"
#include "platform/runtime/Anchors.h"
#include "platform/runtime/Guarded.h"
#include "trend/Trends.h"

namespace kestrane {
namespace {

constexpr QSize kClientSize{688, 404};  // above the status bar

}  // namespace

TForm1::TForm1() : TForm1(nullptr, nullptr) {}

TForm1::TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper) : TForm1(&link, &sleeper) {}

TForm1::TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper) : BusWindow(link, sleeper) {
  setWindowTitle(QStringLiteral("Kestrane"));
  BuildControls();
  BuildPortMenu();
  trends_ = std::make_unique<trend::Trends>(*this, *MainMenu1,
                                            [this] { return MeterOfRow(StringGrid1->currentRow() + 1); });
  connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, fw::Guarded([this](int row) {
            if (auto address = MeterOfRow(row + 1)) trends_->ShowMeter(*address);
          }));
  // A tick that falls due during an operation, or while the port dialog is
  // open, is skipped, not run inside it.
  Timer1 = std::make_unique<TTimer>(this, fw::Guarded([this] {
                                      if (Idle()) Button1Click(nullptr);
                                    }));
  resize(kClientSize.width(),
         MainMenu1->sizeHint().height() + kClientSize.height() + StatusBar1->sizeHint().height());
  move(screen()->availableGeometry().center() - rect().center());  // centred on the desktop
}

TForm1::~TForm1() = default;

std::optional<int> TForm1::MeterOfRow(int row) const {
  if (row < 1 || row > FFoundCount) return std::nullopt;
  return FFoundAddresses[static_cast<std::size_t>(row)];
}

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  client->resize(kClientSize);
  setCentralWidget(client);
  auto* anchors = new fw::TAnchors(client, kClientSize);
  using fw::akBottom, fw::akLeft, fw::akRight, fw::akTop;

  StringGrid1 = new TStringGrid(6, 2, 100, client);
  anchors->Place(StringGrid1, {40, 16, 617, 280}, akLeft | akTop | akRight | akBottom);

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setRange(0, 255);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  anchors->Place(ProgressBar1, {40, 319, 617, 20}, akLeft | akRight | akBottom);

  Button2 = new QPushButton(QStringLiteral("Поиск"), client);
  anchors->Place(Button2, {40, 359, 75, 25}, akLeft | akBottom);
  connect(Button2, &QPushButton::clicked, this, fw::Guarded([this] { Button2Click(Button2); }));

  Button1 = new QPushButton(QStringLiteral("Запрос"), client);
  anchors->Place(Button1, {152, 359, 75, 25}, akLeft | akBottom);
  connect(Button1, &QPushButton::clicked, this, fw::Guarded([this] { Button1Click(Button1); }));

  CheckBox1 = new QCheckBox(QStringLiteral("Автозапрос"), client);
  anchors->Place(CheckBox1, {432, 352, 105, 33}, akRight | akBottom);
  connect(CheckBox1, &QCheckBox::clicked, this, fw::Guarded([this] { CheckBox1Click(CheckBox1); }));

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

bool TForm1::RunOnPort(const std::function<void()>& work, bool automatic) {
  PortFailureTeller inStatusBar;
  if (automatic) {  // no dialog piling up at every tick
    inStatusBar = [this](const QString& reason) {
      PortError->setText(reason);
      PortError->setToolTip(reason);
      PortError->show();
    };
  }
  if (!BusWindow::RunOnPort(work, inStatusBar)) return false;
  PortError->clear();
  PortError->hide();
  return true;
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) fw::Guarded([this] { FormActivate(this); })();
  // A menu item's (empty) status tip would replace the status line's text.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

// The first showing counts as an activation even where no window manager
// hands the window the focus (a bare X server, a kiosk session).
void TForm1::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) fw::Guarded([this] { FormActivate(this); })();
  QMainWindow::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  BusWindow::closeEvent(event);
  if (!event->isAccepted()) return;  // an operation stops first; the window closes once it has
  // While the window is still there to say which rows the file did not take;
  // a poll cut short by the close hands its readings over first.
  fw::Guarded([this] {
    trends_->Readings().PollEnded();
    trends_->StopRecording();
  })();
}

// The first activation only: a later one (after another window or a message
// box) must not take the user's port choice back to COM1.
void TForm1::FormActivate(QObject*) {
  if (activated_) return;
  activated_ = true;
  for (int col = 0; col < 6; ++col) StringGrid1->SetCells(col, 0, meterdecode::kHeaderTexts[col]);
  SelectPort(1);
}

}  // namespace kestrane
