/*
 * Replaces the application object's message-box and exception handlers with two lambdas that
 * append to vectors under one mutex. Each shown message is answered with 1. The previous handler
 * set is kept and put back by the destructor, so recorders nest in stack order. Messages and
 * Exceptions return copies, so tests can inspect them while other threads keep recording.
 */
#pragma once
// Records what the application object is asked to show, in place of dialogs.
// Installs itself on construction and restores the previous handlers when it
// dies. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Application.h"

namespace fw::fake {

struct ShownMessage {
  std::string text;
  std::string caption;
  unsigned flags = 0;
  bool operator==(const ShownMessage&) const = default;
};

class ApplicationRecorder {
 public:
  ApplicationRecorder() {
    // SetHandler hands back the handlers it replaces; they are kept for the destructor.
    previous_ = Application().SetHandler(
        MessageBoxHandler{[this](const std::string& text, const std::string& caption, unsigned flags) {
                            std::lock_guard lock(mutex_);
                            messages_.push_back({text, caption, flags});
                            // Every message box is answered with this value, whatever its flags
                            // ask for.
                            return 1;
                          },
                          [this](const std::string& message) {
                            std::lock_guard lock(mutex_);
                            exceptions_.push_back(message);
                          }});
  }
  // Puts back what the constructor replaced, so the lambdas capturing this are gone before the
  // members die.
  ~ApplicationRecorder() { Application().SetHandler(std::move(previous_)); }
  // The handlers capture this. A copy would be a second owner restoring the same previous
  // handlers. Declaring the copy deleted also leaves the class with no move.
  ApplicationRecorder(const ApplicationRecorder&) = delete;
  ApplicationRecorder& operator=(const ApplicationRecorder&) = delete;

  std::vector<ShownMessage> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> Exceptions() const {
    std::lock_guard lock(mutex_);
    return exceptions_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    exceptions_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> exceptions_;
  MessageBoxHandler previous_;
};

}  // namespace fw::fake
