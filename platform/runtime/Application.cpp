/*
 * Routes message boxes and exception texts to an installable pair of handlers and falls back to
 * standard error when none is set. A mutex guards the pair, while the handlers themselves run
 * outside the lock.
 */
#include "platform/runtime/Application.h"

#include <iostream>

namespace fw {

MessageBoxHandler TApplication::Handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Copying the pair first lets a handler call SetHandler without deadlocking.
  const MessageBoxHandler handler = Handler();
  if (handler.messageBox) return handler.messageBox(text, caption, flags);
  std::cerr << caption << ": " << text << '\n';
  return 1;
}

void TApplication::ShowException(const std::string& message) {
  const MessageBoxHandler handler = Handler();
  if (handler.showException) {
    handler.showException(message);
    return;
  }
  std::cerr << message << '\n';
}

MessageBoxHandler TApplication::SetHandler(MessageBoxHandler handler) {
  std::lock_guard lock(mutex_);
  // The swap leaves the old pair in the parameter, which is returned.
  std::swap(handler_, handler);
  return handler;
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace fw
