/*
 * Checks the application's message and exception output. An ApplicationRecorder collects
 * MessageBox calls and ShowException texts while it lives, and Guarded turns an exception from a
 * wrapped handler into a shown message.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/runtime/Convert.h"
#include "platform/runtime/Guarded.h"
#include "testing/ApplicationRecorder.h"

using fw::Application;
using fw::fake::ApplicationRecorder;
using fw::fake::ShownMessage;

// Recorders nest: the inner one sees calls while it lives, and once it is gone the outer one sees
// them again.
TEST(Application, RecorderSeesMessageBoxesAndExceptionsAndRestoresOnExit) {
  {
    ApplicationRecorder outer;
    {
      ApplicationRecorder inner;
      EXPECT_EQ(Application().MessageBox("text", "caption", fw::MB_OK | fw::MB_ICONEXCLAMATION), 1);
      Application().ShowException("'x' is not a valid integer value");
      EXPECT_EQ(inner.Messages(), (std::vector<ShownMessage>{{"text", "caption", 0x30}}));
      EXPECT_EQ(inner.Exceptions(), (std::vector<std::string>{"'x' is not a valid integer value"}));
    }
    Application().MessageBox("later", "c", fw::MB_OK);
    EXPECT_EQ(outer.Messages(), (std::vector<ShownMessage>{{"later", "c", 0}}));
  }
  // Without a handler the texts go to standard error and OK is the answer.
  EXPECT_EQ(Application().MessageBox("to stderr", "caption", fw::MB_OK), 1);
}

TEST(Application, GuardedHandlerShowsItsExceptionAndReturns) {
  ApplicationRecorder recorder;
  int seen = 0;
  auto handler = fw::Guarded([&](int value) {
    seen = value;
    fw::StrToInt("12x");
  });
  handler(7);
  // A thrown int is shown as Unknown exception.
  fw::Guarded([] { throw 42; })();
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(recorder.Exceptions(),
            (std::vector<std::string>{"'12x' is not a valid integer value", "Unknown exception"}));
}
