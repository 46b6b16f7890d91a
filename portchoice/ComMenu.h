#pragma once
// The serial-port side of a window's "Порт" menu: each COM item says which
// device it stands for (anew each time the menu opens), an item below a
// separator opens the port dialog, and the window's port errors are told in
// plain words. The stored choices reach the platform layer when the menu is
// built and whenever the dialog stores new ones.

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "serialports/DeviceList.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"

class QAction;
class QMenu;

namespace portchoice {

// "COM1 — FT232R USB UART (A10K3XYZ)", "COM1 — /dev/ttyS0", with a word on a
// missing device or a path the environment sets.
QString ComItemText(const serialports::PortMapping& mapping, const QList<serialports::DeviceInfo>& devices);

class ComMenu : public QObject {
 public:
  // comItems[i] stands for COM i+1. Tests pass a lister of fake devices.
  ComMenu(
      QMenu* menu, QList<QAction*> comItems,
      serialports::DeviceLister lister = [] { return serialports::ListSystemDevices(); });

  QAction* ChooseDevice = nullptr;  // "Выбрать устройство…"

  void UpdateTexts();
  // Runs the dialog (modal); true when the user stored new choices.
  bool OpenDialog();

  // The plain-words reason why COM n did not open with this code.
  QString FailureText(int comNumber, std::uint32_t code) const;

 private:
  QList<QAction*> comItems_;
  serialports::DeviceLister lister_;
  serialports::PortChoices choices_;
};

}  // namespace portchoice
