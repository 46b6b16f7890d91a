#pragma once
// The serial-port side of a window's "Порт" menu: each COM item says which
// device it stands for (anew each time the menu opens; its path alone until
// then), an item below a separator opens the port dialog, and the window's
// port errors are told in plain words. The stored choice of COM n reaches the platform layer before
// each open (another program may have changed it) and whenever the dialog
// stores new ones.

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

  // Names in each COM item the device it stands for, from the devices present now.
  void UpdateTexts();
  // Runs the dialog (modal); true when the user stored new choices.
  bool OpenDialog();
  bool DialogOpen() const { return dialogOpen_; }

  // Reads the stored choice of COM n anew and hands it to the platform layer,
  // so that an open made now opens the device the menu shows; returns where
  // COM n leads.
  serialports::PortMapping PrepareOpen(int comNumber);

  // The plain-words reason why COM n did not open with this code.
  QString FailureText(int comNumber, std::uint32_t code) const;
  // The same for the device an open was prepared for.
  static QString FailureText(const serialports::PortMapping& opened, std::uint32_t code);

 private:
  void ShowTexts(const QList<serialports::DeviceInfo>& devices);

  QList<QAction*> comItems_;
  serialports::DeviceLister lister_;
  serialports::PortChoices choices_;
  bool dialogOpen_ = false;
};

}  // namespace portchoice
