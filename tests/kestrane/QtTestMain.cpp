// Runs the GUI tests inside the programs' application object, on the
// offscreen platform unless the environment names another. A message box
// would wait for a click no test gives: an unexpected one fails the test
// instead; tests that expect one install their own handler.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/fw/GuiApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;  // the port choices of the tests, apart from the user's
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
