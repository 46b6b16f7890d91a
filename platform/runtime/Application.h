#pragma once
// Stand-in for the application object's message box and exception display.
// Programs route both to Qt dialogs (runtime/GuiApplication.h); tests install a
// recorder. Without a handler installed the texts go to standard error.

#include <functional>
#include <mutex>
#include <string>

namespace fw {

inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;

struct MessageBoxHandler {
  // text, caption, flags; returns the button pressed (1 = OK)
  std::function<int(const std::string&, const std::string&, unsigned)> messageBox;
  // message of an exception that escaped an event handler
  std::function<void(const std::string&)> showException;
};

class TApplication {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
  void ShowException(const std::string& message);
  // Installs the handlers; returns the previous ones (tests restore them).
  MessageBoxHandler SetHandler(MessageBoxHandler handler);

 private:
  MessageBoxHandler Handler() const;

  mutable std::mutex mutex_;
  MessageBoxHandler handler_;
};

TApplication& Application();

}  // namespace fw
