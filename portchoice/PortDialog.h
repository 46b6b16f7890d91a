#pragma once
// The dialog that chooses the device behind each COM number: a table of the
// serial devices (present, and chosen ones now missing) and, for each COM
// number, a list to pick one from or type a path into; a note says when the
// environment decides a COM number. OK stores the choices.

#include <QDialog>
#include <QMap>

#include "portchoice/ChoiceModel.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace portchoice {

class PortDialog : public QDialog {
 public:
  PortDialog(ChoiceModel& model, QWidget* parent = nullptr);

  QTableWidget* Devices = nullptr;
  QMap<int, QComboBox*> Choices;  // by COM number
  QMap<int, QLabel*> Notes;       // by COM number; hidden when empty
  QPushButton* RefreshButton = nullptr;
  QLabel* SaveError =
      nullptr;  // hidden unless the choices cannot be read or the last OK could not store them

  // Takes the lists' choices into the model and stores them. When they could
  // not be written, says so and stays open; they hold for this session.
  void accept() override;

 private:
  void Fill();
  QString ChoiceOf(int comNumber) const;

  ChoiceModel& model_;
};

}  // namespace portchoice
