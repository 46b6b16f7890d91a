#pragma once
// The programs' application object: a QApplication whose event handlers may
// throw. An exception that escapes a handler is shown through
// fw::Application().ShowException and the event loop goes on. While it
// exists, fw::Application().MessageBox and ShowException open Qt message
// boxes, and the event loop runs other threads' Synchronize requests.
// Qt's own frames are built without exceptions, so an exception unwinding
// through them leaks what they hold: wrap handlers that may throw with
// fw::Guarded (runtime/Guarded.h); catching in notify is the last resort.

#include <exception>

#include <QApplication>

#include "platform/runtime/Application.h"

namespace fw {

class GuiApplication : public QApplication {
 public:
  GuiApplication(int& argc, char** argv);
  ~GuiApplication() override;
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  MessageBoxHandler previous_;
};

// A program of one main window: the application object, the window built
// and shown, the event loop until the window closes. What escapes is shown.
template <class MainWindow>
int RunMainWindow(int& argc, char** argv) {
  try {
    GuiApplication application(argc, argv);
    try {
      MainWindow window;
      window.show();
      QApplication::exec();
    } catch (const std::exception& error) {  // shown while the application object still exists
      Application().ShowException(error.what());
    }
  } catch (const std::exception& error) {
    Application().ShowException(error.what());
  }
  return 0;
}

}  // namespace fw
