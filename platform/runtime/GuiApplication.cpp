/*
 * Makes the Qt application object the display for fw::Application's message boxes and exception
 * texts. While the object exists, it also ties other threads' Synchronize requests to its event
 * loop. The constructor installs Qt dialog handlers and the wake hook and keeps the previous
 * handlers. The destructor removes the hook first, then restores those handlers. notify catches
 * what an event handler throws, shows it and reports the event as unhandled.
 */
#include "platform/runtime/GuiApplication.h"

#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "platform/runtime/QtSynchronize.h"

namespace fw {
namespace {

constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kIconHand = 0x10, kIconQuestion = 0x20, kIconAsterisk = 0x40;

QMessageBox::Icon IconOf(unsigned flags) {
  // Only the icon bits count: MB_ICONEXCLAMATION (0x30) maps to Warning, and any other value,
  // including MB_OK's zero, gives no icon.
  switch (flags & kIconMask) {
    case kIconHand:
      return QMessageBox::Critical;
    case kIconQuestion:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case kIconAsterisk:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// Modal over the active window, with an OK button; the answer is always OK (1).
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
  return 1;
}

void ShowExceptionBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(message), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

GuiApplication::GuiApplication(int& argc, char** argv) : QApplication(argc, argv) {
  previous_ = Application().SetHandler(MessageBoxHandler{ShowMessageBox, ShowExceptionBox});
  InstallQtSynchronize();
}

GuiApplication::~GuiApplication() {
  RemoveQtSynchronize();
  Application().SetHandler(std::move(previous_));
}

QTranslator* InstallQtTranslation(const QString& directory) {
  // The translator is parented to the application, so a translator that is kept is freed with it;
  // one that fails to load or install is deleted at once.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_ru"), directory) &&
      QCoreApplication::installTranslator(translator))
    return translator;
  delete translator;
  return nullptr;
}

bool GuiApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    Application().ShowException(error.what());
  } catch (...) {
    Application().ShowException("Unknown exception");
  }
  return false;
}

}  // namespace fw
