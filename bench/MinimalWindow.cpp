// The floor for any Qt Widgets program: an application object and one empty
// shown window, nothing else. Start-up time and memory of the programs are
// measured against it.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(640, 480);
  window.show();
  return application.exec();
}
