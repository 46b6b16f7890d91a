// Kestrane, the poller: one window over the meters on an RS-485 bus.

#include <exception>

#include <QScreen>

#include "kestrane/Form1.h"
#include "platform/runtime/GuiApplication.h"

kestrane::TForm1* Form1 = nullptr;

namespace {

// Builds the window, centred on the desktop, and runs the event loop until
// it is closed.
void RunMainWindow() {
  kestrane::TForm1 form;
  Form1 = &form;
  form.move(form.screen()->availableGeometry().center() - form.rect().center());
  form.show();
  QApplication::exec();
  Form1 = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fw::GuiApplication application(argc, argv);
    try {
      RunMainWindow();
    } catch (const std::exception& e) {  // shown while the application object still exists
      fw::Application().ShowException(e.what());
    }
  } catch (const std::exception& e) {
    fw::Application().ShowException(e.what());
  }
  return 0;
}
