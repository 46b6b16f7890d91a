#include "windowbus/BusWindow.h"

#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

#include "busproto/BusPort.h"
#include "busproto/CommPortLink.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/Guarded.h"
#include "portchoice/ComMenu.h"
#include "windowbus/PaintingSleeper.h"

namespace windowbus {
namespace {

// Disables a window's controls for the life of the object and enables again
// those it disabled; the keyboard focus goes back where it was.
class DisabledControls {
 public:
  explicit DisabledControls(QMainWindow& window) {
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == &window) focus_ = focus;
    for (QAction* item : window.menuBar()->actions()) DisableMenu(item);
    for (QPushButton* button : window.findChildren<QPushButton*>()) Disable(button);
    for (QWidget* widget : window.findChildren<QWidget*>())
      if (Marked(widget)) Disable(widget);
    for (QAction* action : window.findChildren<QAction*>())
      if (Marked(action)) Disable(action);
  }
  ~DisabledControls() {
    for (const QPointer<QAction>& action : actions_)
      if (action) action->setEnabled(true);
    for (const QPointer<QWidget>& widget : widgets_)
      if (widget) widget->setEnabled(true);
    if (focus_ && focus_->isEnabledTo(nullptr)) focus_->setFocus();
  }
  DisabledControls(const DisabledControls&) = delete;
  DisabledControls& operator=(const DisabledControls&) = delete;

 private:
  static bool Marked(const QObject* control) {
    return control->property(BusWindow::kDisabledWhileBusy).toBool();
  }
  static bool LeftAlone(const QObject* control) {
    const QVariant mark = control->property(BusWindow::kDisabledWhileBusy);
    return mark.isValid() && !mark.toBool();
  }
  // The menu's own item and everything in it, so that no item triggers; a
  // menu marked to be left alone is left alone whole.
  void DisableMenu(QAction* item) {
    if (LeftAlone(item)) return;
    Disable(item);
    if (QMenu* menu = item->menu())
      for (QAction* inner : menu->actions()) DisableMenu(inner);
  }
  void Disable(QAction* action) {
    if (!action->isEnabled() || LeftAlone(action)) return;
    action->setEnabled(false);
    actions_.emplace_back(action);
  }
  void Disable(QWidget* widget) {
    // Disabled by the program itself: left so.
    if (!widget->isEnabledTo(widget->parentWidget()) || LeftAlone(widget)) return;
    widget->setEnabled(false);
    widgets_.emplace_back(widget);
  }

  QPointer<QWidget> focus_;
  std::vector<QPointer<QAction>> actions_;
  std::vector<QPointer<QWidget>> widgets_;
};

}  // namespace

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
  connect(ChooseDevice, &QAction::triggered, this, fw::Guarded([this] { ChooseDeviceClick(ChooseDevice); }));
}

// The port does not change under an operation, nor while the dialog chooses its device.
void BusWindow::COM11Click(QObject*) {
  if (Idle()) SelectPort(1);
}

void BusWindow::COM21Click(QObject*) {
  if (Idle()) SelectPort(2);
}

void BusWindow::ChooseDeviceClick(QObject*) {
  if (Idle()) portMenu_->OpenDialog();
}

bool BusWindow::Idle() const { return !Busy() && !(portMenu_ && portMenu_->DialogOpen()); }

void BusWindow::SelectPort(std::int32_t comNumber) {
  FPortNumber = comNumber;
  COM11->setChecked(comNumber == 1);
  COM21->setChecked(comNumber == 2);
}

bool BusWindow::RunOnPort(const std::function<void()>& work, const PortFailureTeller& tell) {
  if (!Idle()) return false;
  const serialports::PortMapping opened = portMenu_->PrepareOpen(FPortNumber);
  std::uint32_t error = 0;
  {
    // The window was closed during the operation: it closes once the
    // operation has ended, however the work ended.
    const auto closeIfStopped = qScopeGuard([this] {
      if (operation_.StopRequested()) close();
    });
    const DisabledControls disabled(*this);
    error = operation_.RunOnPort(FPortNumber, work);
  }
  if (error == 0) return true;
  const QString reason = portchoice::ComMenu::FailureText(opened, error);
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
