// Runs the GUI tests inside the programs' application object, on the
// offscreen platform unless the environment names another, with the settings
// in a temporary directory of their own. A message box
// would wait for a click no test gives, and an exception shown by the
// application object is a handler that failed: either fails the running test.
// Tests that expect one install their own handler (testing/ApplicationRecorder.h).

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/GuiApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  fw::GuiApplication application(argc, argv);
  fw::Application().SetHandler({
      .messageBox =
          [](const std::string& text, const std::string&, unsigned) {
            ADD_FAILURE() << "message box: " << text;
            return 1;
          },
      .showException = [](const std::string& message) { ADD_FAILURE() << "exception shown: " << message; },
  });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
