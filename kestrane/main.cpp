// Kestrane, the poller: one window over the meters on an RS-485 bus.

#include <exception>

#include <QApplication>
#include <QScreen>

#include "kestrane/Form1.h"
#include "platform/fw/Application.h"

kestrane::TForm1* Form1 = nullptr;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  try {
    kestrane::TForm1 form;
    Form1 = &form;
    form.move(form.screen()->availableGeometry().center() - form.rect().center());
    form.show();
    application.exec();
    Form1 = nullptr;
  } catch (const std::exception& e) {
    fw::Application().ShowException(e.what());
  }
  return 0;
}
