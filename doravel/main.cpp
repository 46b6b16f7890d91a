// Doravel, the address manager: one window that lists the bus addresses that
// answer and gives a device a new address.

#include <exception>

#include "doravel/Form1.h"
#include "platform/runtime/Application.h"
#include "platform/runtime/GuiApplication.h"

int main(int argc, char* argv[]) {
  fw::GuiApplication app(argc, argv);
  try {
    TForm1 Form1;
    Form1.show();
    app.exec();
  } catch (const std::exception& error) {
    fw::Application().ShowException(error.what());
  }
  return 0;
}
