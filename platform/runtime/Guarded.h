#pragma once
// Wraps an event handler so that an exception it throws is shown by the
// application object where it is thrown, and the event loop goes on.
//
// Qt itself is built without exceptions: an exception that leaves a handler
// unwinds through Qt's frames without running their clean-up, which leaks the
// event being delivered (and can leave Qt's state half-changed). Connect
// handlers that may throw through Guarded; GuiApplication::notify catching
// what escapes is only the last resort.
//
//   connect(button, &QPushButton::clicked, this, fw::Guarded([this] { Button1Click(); }));

#include <concepts>
#include <exception>
#include <utility>

#include "platform/runtime/Application.h"

namespace fw {

template <class Handler>
auto Guarded(Handler handler) {
  // Constrained, so that Qt can probe how many of a signal's arguments it takes.
  return [handler = std::move(handler)]<class... Args>(
      Args && ... args) mutable requires std::invocable<Handler&, Args...> {
    try {
      handler(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
      Application().ShowException(error.what());
    } catch (...) {
      Application().ShowException("Unknown exception");
    }
  };
}

}  // namespace fw
