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
#include <QLibraryInfo>
#include <QString>

#include "platform/runtime/Application.h"

class QTranslator;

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

// Qt's own texts (the file dialogs' labels and buttons) in Russian, whatever
// the system's locale, beside the windows' Russian: qtbase_ru from
// `directory`, installed on the application. The translator (the
// application's child), or null when the file is missing or unreadable: Qt's
// dialogs then stay English, and the program runs on.
QTranslator* InstallQtTranslation(
    const QString& directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

// A program of one main window: the application object with Qt's Russian
// texts, the window built and shown, the event loop until the window closes.
// What escapes is shown.
template <class MainWindow>
int RunMainWindow(int& argc, char** argv) {
  try {
    GuiApplication application(argc, argv);
    InstallQtTranslation();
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
