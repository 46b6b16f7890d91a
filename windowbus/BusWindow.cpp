#include "windowbus/BusWindow.h"

#include <string>

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include "busproto/BusPort.h"
#include "busproto/CommPortLink.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "portchoice/ComMenu.h"
#include "windowbus/PaintingSleeper.h"

namespace windowbus {

BusWindow::BusWindow(busproto::BusLink* link, busproto::Sleeper* sleeper)
    : CommPort1(busproto::MakeBusPort()),
      ownLink_(link ? nullptr : std::make_unique<busproto::CommPortLink>(*CommPort1)),
      ownSleeper_(sleeper ? nullptr : std::make_unique<PaintingSleeper>()),
      link_(link ? *link : *ownLink_),
      operation_(link_, sleeper ? *sleeper : *ownSleeper_, [this] {
        if (ownSleeper_) ownSleeper_->Wake();
      }) {}

BusWindow::~BusWindow() = default;

void BusWindow::BuildPortMenu() {
  MainMenu1 = menuBar();
  N1 = MainMenu1->addMenu(QStringLiteral("Порт"));
  COM11 = N1->addAction(QStringLiteral("COM1"));
  COM21 = N1->addAction(QStringLiteral("COM2"));
  // Checkable only to show the mark; SelectPort sets both marks itself.
  COM11->setCheckable(true);
  COM21->setCheckable(true);
  connect(COM11, &QAction::triggered, this, fw::Guarded([this] { COM11Click(COM11); }));
  connect(COM21, &QAction::triggered, this, fw::Guarded([this] { COM21Click(COM21); }));
  portMenu_ = new portchoice::ComMenu(N1, {COM11, COM21});
  ChooseDevice = portMenu_->ChooseDevice;
}

void BusWindow::COM11Click(QObject*) { SelectPort(1); }

void BusWindow::COM21Click(QObject*) { SelectPort(2); }

void BusWindow::SelectPort(std::int32_t comNumber) {
  FPortNumber = comNumber;
  COM11->setChecked(comNumber == 1);
  COM21->setChecked(comNumber == 2);
}

bool BusWindow::RunOnPort(const std::function<void()>& work, const PortFailureTeller& tell) {
  const std::uint32_t error = operation_.RunOnPort(FPortNumber, work);
  if (operation_.StopRequested()) close();  // the window was closed during the operation
  if (error == 0) return true;
  const QString reason = portMenu_->FailureText(FPortNumber, error);
  if (tell) {
    tell(reason);
  } else {
    fw::Application().MessageBox(reason.toStdString(), "Порт COM" + std::to_string(FPortNumber),
                                 fw::MB_OK | fw::MB_ICONEXCLAMATION);
  }
  return false;
}

// Closing during an operation stops it; the window closes once it has ended.
void BusWindow::closeEvent(QCloseEvent* event) {
  if (operation_.StopIfBusy()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace windowbus
