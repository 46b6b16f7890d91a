#pragma once
// What the port dialog shows and changes, without widgets: the serial devices
// present, the chosen ones that are missing, and the device chosen for each
// COM number, written to the shared settings on Save.

#include <QList>
#include <QMap>
#include <QString>

#include "serialports/DeviceList.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"

namespace portchoice {

struct DeviceRow {
  QString path;   // what a choice of this row stores: the stable name where there is one
  QString node;   // the device node; the path itself for a device that is not there
  QString label;  // description (serial number), or the path
  QString manufacturer;
  QString serialNumber;
  QString ids;   // "0403:6001", empty when unknown
  QString byId;  // the by-id links, one per line
  bool present = false;
};

class ChoiceModel {
 public:
  ChoiceModel(serialports::PortChoices& choices, serialports::DeviceLister lister,
              QList<int> comNumbers = {1, 2});

  // Reads the devices and the mappings anew; forgets pending choices.
  void Refresh();

  const QList<int>& ComNumbers() const { return comNumbers_; }
  const QList<DeviceRow>& Rows() const { return rows_; }
  serialports::PortMapping Mapping(int comNumber) const { return mappings_.value(comNumber); }
  // The default device of COM n, used when nothing is chosen.
  QString DefaultPath(int comNumber) const;

  // The device to be stored for COM n: empty for the default.
  QString Chosen(int comNumber) const { return chosen_.value(comNumber); }
  // The row of the chosen device, -1 for the default.
  int ChosenRow(int comNumber) const;
  // Chooses a device (stored under its stable name) or, with an empty path, the default.
  void Choose(int comNumber, const QString& path);

  // Why the stored choices cannot be read; empty when they can.
  QString ReadError() const { return choices_.ReadError(); }

  // When COMPORT_COM<n> decides COM n, a sentence that says so; else empty.
  QString OverrideNote(int comNumber) const;

  // Stores the choices changed since the last Refresh (a choice made in the
  // meantime by another program stays for the COM numbers left as they were)
  // and hands them to the platform layer. Empty when they were written, else
  // why not: they then hold for this process only.
  QString Save();

 private:
  void AddRow(const QString& path);

  serialports::PortChoices& choices_;
  serialports::DeviceLister lister_;
  QList<int> comNumbers_;
  QList<serialports::DeviceInfo> devices_;
  QList<DeviceRow> rows_;
  QMap<int, serialports::PortMapping> mappings_;
  QMap<int, QString> chosen_;
  QMap<int, QString> read_;  // the stored choices as the last Refresh found them
};

}  // namespace portchoice
