#pragma once
// A program started and ended by its parent: its standard output comes back on a pipe, and it is ended
// by its own process id, never by name.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessera::camera {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Starts arguments[0] (a path) with the rest as its arguments; its standard output is readable through
  // ReadLine, its standard error stays the test's own.
  bool Start(const std::vector<std::string>& arguments, std::string* error);

  // The next line of its output, without the newline; nullopt when it ends its output or nothing complete
  // arrives within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);

  // Sends SIGTERM and reaps it; SIGKILL when it has not ended within `grace`. Returns its wait status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

// Runs a program to its end and returns what it wrote to standard output; nullopt when it could not start
// or ended with a status other than 0.
std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments);

}  // namespace tessera::camera
