#pragma once
// What the benches share on their command lines and in their measures: a bounded whole number from an
// argument, and the CPU time a thread has taken.

#include <pthread.h>
#include <time.h>

#include <charconv>
#include <string_view>

// The whole text as a number from min to max into out; anything else leaves out as it was.
inline bool ReadNumber(std::string_view text, int min, int max, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  out = value;
  return true;
}

// Seconds of CPU the thread has taken; 0 when its clock cannot be read.
inline double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock{};
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
