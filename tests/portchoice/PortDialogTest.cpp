// The port dialog's OK: what it stores, and what it says when it cannot.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include "portchoice/ChoiceModel.h"
#include "portchoice/ComMenu.h"
#include "portchoice/PortDialog.h"
#include "tests/portchoice/FakeDevices.h"

namespace portchoice_test {
namespace {

using portchoice::ChoiceModel;
using portchoice::PortDialog;

TEST(PortDialog, OkStoresOnlyTheComNumbersChangedInTheDialog) {
  FakeDevices fake;
  ChoiceModel model(fake.choices, fake.Lister());
  PortDialog dialog(model);
  // The dialog is already built when another writer stores COM2. OK saves only COM1, the one
  // changed here, so COM2 keeps the other writer's path.
  serialports::PortChoices(fake.choices.File()).Store(2, fake.other);  // by the other program, meanwhile
  dialog.Choices[1]->setCurrentIndex(1);                               // the adapter
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(fake.choices.Stored(1), fake.byId);
  EXPECT_EQ(fake.choices.Stored(2), fake.other);
}

TEST(PortDialog, OkThatCannotStoreSaysSoAndStaysOpen) {
  FakeDevices fake;
  // A plain file stands where the settings directory must be created, so saving fails. The dialog
  // stays visible and unaccepted, and it shows the error naming the file. The choice still takes
  // effect in the platform mapping for this session.
  fake.tree.Write(QStringLiteral("home"));  // a file where the settings directory should be
  serialports::PortChoices choices(fake.tree.Path(QStringLiteral("home/.config/flowbus/ports.conf")));
  ChoiceModel model(choices, fake.Lister());
  PortDialog dialog(model);
  dialog.show();
  dialog.Choices[1]->setCurrentIndex(1);
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.SaveError->isHidden());
  EXPECT_TRUE(dialog.SaveError->text().contains(choices.File())) << dialog.SaveError->text().toStdString();
  EXPECT_TRUE(dialog.SaveError->text().contains(QStringLiteral("действует")));
  EXPECT_EQ(win::detail::ComDevicePath(1), fake.byId.toStdString());  // for this session
}

TEST(PortDialog, SaysWhenTheChoicesCannotBeRead) {
  FakeDevices fake;
  // A directory in the file's place makes reading fail. The dialog shows that error as soon as it
  // is built, before any OK. With no devices listed, the COM1 item reports that the choices were
  // not read.
  ASSERT_TRUE(QDir().mkpath(fake.choices.File()));  // a directory in the file's place
  ChoiceModel model(fake.choices, fake.Lister());
  PortDialog dialog(model);
  EXPECT_FALSE(dialog.SaveError->isHidden());
  EXPECT_TRUE(dialog.SaveError->text().contains(fake.choices.File()))
      << dialog.SaveError->text().toStdString();
  EXPECT_EQ(portchoice::ComItemText(model.Mapping(1), {}),
            QStringLiteral("COM1 — выбор устройств не прочитан"));
}

}  // namespace
}  // namespace portchoice_test
