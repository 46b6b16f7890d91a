#pragma once
// File modes refuse nothing to root: tests that show a refused permission run
// that part as the user nobody when they run as root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace flowbus::testing {

// Runs `body` with the effective user nobody (65534) when the test runs as
// root, else as it is. Paths it uses must be reachable by that user.
inline void AsUnprivileged(const std::function<void()>& body) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  body();
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
}

}  // namespace flowbus::testing
