/*
 * Implements Sleeper by blocking the calling thread for the given milliseconds.
 */
#include "busproto/ThreadSleeper.h"

#include <chrono>
#include <thread>

namespace busproto {

void ThreadSleeper::Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace busproto
