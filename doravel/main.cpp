// Doravel, the address manager: one window that lists the bus addresses that
// answer and gives a device a new address.

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "doravel/Form1.h"
#include "platform/fw/Application.h"

namespace {

// The application object's message box and exception display, as Qt dialogs.
void ShowDialogs() {
  fw::Application().SetHandler(
      {[](const std::string& text, const std::string& caption, unsigned) {
         QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
         return 1;
       },
       [](const std::string& message) {
         QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Doravel"),
                               QString::fromStdString(message));
       }});
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ShowDialogs();
  try {
    TForm1 Form1;
    Form1.show();
    app.exec();
  } catch (const std::exception& error) {
    fw::Application().ShowException(error.what());
  }
  return 0;
}
