// tessera-sleep-floor: nothing but the loop's shortest nap, 1 ms, over and over. Its cost is the floor under
// any loop that wakes a thousand times a second on this machine. Runs until SIGINT or SIGTERM.

#include <signal.h>

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace {
std::atomic<bool> stopped{false};
}

int main() {
  struct sigaction action {};
  action.sa_handler = [](int) { stopped = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  while (!stopped) tessera::platform::Sleep(std::chrono::milliseconds(1));
  return 0;
}
