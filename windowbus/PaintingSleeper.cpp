#include "windowbus/PaintingSleeper.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace windowbus {
namespace {

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:  // text an input method commits, without a key event
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::NativeGesture:
    case QEvent::Drop:
    case QEvent::DragEnter:
    case QEvent::DragMove:
      return true;
    default:
      return false;
  }
}

// Drops the user's input for as long as it is installed on the application.
class InputBlocker : public QObject {
 public:
  InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override { return IsInput(event->type()); }
};

}  // namespace

void PaintingSleeper::Sleep(unsigned milliseconds) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(std::chrono::milliseconds(milliseconds));
  const InputBlocker blocker;
  QEventLoop* const outer = loop_;  // a sleep inside an event of another sleep
  loop_ = &loop;
  loop.exec();
  loop_ = outer;
}

void PaintingSleeper::Wake() {
  if (loop_) loop_->quit();
}

}  // namespace windowbus
