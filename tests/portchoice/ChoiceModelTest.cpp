// The port dialog's model over a fake list of devices.

#include <gtest/gtest.h>

#include "portchoice/ChoiceModel.h"
#include "tests/portchoice/FakeDevices.h"

namespace portchoice_test {
namespace {

using portchoice::ChoiceModel;

class ChoiceModelTest : public ::testing::Test {
 protected:
  FakeDevices fake;
};

TEST_F(ChoiceModelTest, ListsThePresentDevicesAndTheChosenOnesThatAreMissing) {
  fake.choices.Store(1, fake.byId);
  fake.choices.Store(2, fake.gone);
  ChoiceModel model(fake.choices, fake.Lister());
  ASSERT_EQ(model.Rows().size(), 3);
  EXPECT_EQ(model.Rows()[0].path, fake.byId);  // offered under its stable name
  EXPECT_EQ(model.Rows()[0].node, fake.node);
  EXPECT_EQ(model.Rows()[0].label, QStringLiteral("USB UART (A10K3XYZ)"));
  EXPECT_EQ(model.Rows()[0].ids, QStringLiteral("0403:6001"));
  EXPECT_TRUE(model.Rows()[0].present);
  EXPECT_EQ(model.Rows()[1].path, fake.other);
  EXPECT_EQ(model.Rows()[2].path, fake.gone);
  EXPECT_FALSE(model.Rows()[2].present);

  EXPECT_EQ(model.ChosenRow(1), 0);
  EXPECT_EQ(model.ChosenRow(2), 2);
  EXPECT_TRUE(model.OverrideNote(1).isEmpty());
}

TEST_F(ChoiceModelTest, AChoiceIsStoredUnderItsStableNameAndReachesThePlatform) {
  ChoiceModel model(fake.choices, fake.Lister());
  EXPECT_EQ(model.ChosenRow(1), -1);  // the default
  model.Choose(1, fake.node);
  model.Choose(2, fake.other);
  EXPECT_EQ(model.Chosen(1), fake.byId);
  model.Save();

  const serialports::PortChoices otherProgram(fake.choices.File());
  EXPECT_EQ(otherProgram.Stored(1), fake.byId);
  EXPECT_EQ(otherProgram.Stored(2), fake.other);
  EXPECT_EQ(win::detail::ComDevicePath(1), fake.byId.toStdString());
  EXPECT_EQ(model.Mapping(1).origin, serialports::Origin::Stored);

  model.Choose(1, QString());  // back to the default
  model.Save();
  EXPECT_EQ(otherProgram.Stored(1), QString());
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/ttyS0");
}

TEST_F(ChoiceModelTest, APathOutsideTheListCanBeChosenAndIsListed) {
  ChoiceModel model(fake.choices, fake.Lister());
  const QString pty = fake.tree.Path(QStringLiteral("pts-link"));
  model.Choose(2, pty);
  ASSERT_EQ(model.Rows().size(), 3);
  EXPECT_EQ(model.Rows()[2].path, pty);
  EXPECT_FALSE(model.Rows()[2].present);
  EXPECT_EQ(model.ChosenRow(2), 2);
}

TEST_F(ChoiceModelTest, SaysWhenTheEnvironmentDecides) {
  fake.choices.Store(1, fake.byId);
  setenv("COMPORT_COM1", fake.other.toLocal8Bit().constData(), 1);
  ChoiceModel model(fake.choices, fake.Lister());
  EXPECT_EQ(model.Mapping(1).origin, serialports::Origin::Environment);
  EXPECT_EQ(model.Mapping(1).path, fake.other);
  EXPECT_EQ(model.ChosenRow(1), 0);  // the stored choice is still shown and kept
  EXPECT_TRUE(model.OverrideNote(1).contains(QStringLiteral("COMPORT_COM1")));
  EXPECT_TRUE(model.OverrideNote(1).contains(fake.other));
  EXPECT_TRUE(model.OverrideNote(2).isEmpty());
}

// Another program may store a choice while this model is open: saving
// writes only the COM numbers chosen anew here.
TEST_F(ChoiceModelTest, SavingKeepsWhatAnotherProgramStoredMeanwhile) {
  fake.choices.Store(2, fake.node);  // shown under its stable name, left alone
  ChoiceModel model(fake.choices, fake.Lister());
  serialports::PortChoices otherProgram(fake.choices.File());
  otherProgram.Store(2, fake.other);
  otherProgram.Store(3, fake.gone);
  model.Choose(1, fake.node);
  EXPECT_EQ(model.Save(), QString());
  EXPECT_EQ(otherProgram.Stored(1), fake.byId);
  EXPECT_EQ(otherProgram.Stored(2), fake.other);
  EXPECT_EQ(otherProgram.Stored(3), fake.gone);
}

// A file that cannot be written (its directory cannot be made here): the
// save says why, and the choice holds for this process all the same.
TEST_F(ChoiceModelTest, AChoiceThatCannotBeWrittenIsReportedAndHoldsForTheSession) {
  fake.tree.Write(QStringLiteral("blocked"));  // a file where the directory should be
  serialports::PortChoices choices(fake.tree.Path(QStringLiteral("blocked/flowbus/ports.conf")));
  ChoiceModel model(choices, fake.Lister());
  model.Choose(1, fake.node);
  const QString problem = model.Save();
  EXPECT_TRUE(problem.contains(choices.File())) << problem.toStdString();
  EXPECT_EQ(win::detail::ComDevicePath(1), fake.byId.toStdString());
  EXPECT_EQ(model.Mapping(1).origin, serialports::Origin::Stored);
  EXPECT_EQ(serialports::PortChoices(choices.File()).Stored(1), fake.byId);  // every reader in this process
}

}  // namespace
}  // namespace portchoice_test
