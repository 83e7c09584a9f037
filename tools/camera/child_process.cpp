/*
 * Starts programs with their standard output on a pipe and reads that output either line by line
 * or all at once. Spawn does the common work for ChildProcess and RunForOutput and hands the
 * caller both the process id and the read end. The caller must then close the descriptor and wait
 * for the process, or a zombie stays behind; Stop does both for ChildProcess.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessera::camera {

namespace {

constexpr std::size_t kReadChunk = 4096;

// The pointers borrow the strings' storage, so the arguments must outlive the result. The closing
// null is what posix_spawn uses to find the end.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns with its standard output on a new pipe; returns the read end through *output.
pid_t Spawn(const std::vector<std::string>& arguments, int* output, std::string* error) {
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends out of the started programs; the copy that dup2 makes on
  // standard output does not carry the flag.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // The parent may block or take signals for itself; the child starts with none blocked and the default
  // actions, so that SIGTERM ends it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = ArgumentPointers(arguments);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and does not search PATH for
  // argv[0].
  const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent kept this write end open, reading would never reach the end of the output.
  close(pipeEnds[1]);
  if (result != 0) {
    close(pipeEnds[0]);
    *error = arguments[0] + ": " + std::strerror(result);
    return -1;
  }
  *output = pipeEnds[0];
  return pid;
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& arguments, std::string* error) {
  Stop();
  if (arguments.empty()) {
    *error = "no program given";
    return false;
  }
  pid_ = Spawn(arguments, &output_, error);
  return pid_ > 0;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Buffered lines go first, so a line already received is returned even when the limit is 0 or
    // the pipe is closed.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{output_, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[kReadChunk];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(output_);
      // The next pass finds no newline and returns nullopt; an unfinished last line stays in
      // pending_ until Stop clears it.
      output_ = -1;
      continue;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  int status = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    pid_t reaped = 0;
    // waitpid with WNOHANG gives 0 while the child still runs, so this looks every 10 ms until it
    // ends or the grace is over.
    while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Once reaped, the id may be given to another process, so it must not be signalled again.
    pid_ = -1;
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
  pending_.clear();
  return status;
}

std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments) {
  std::string error;
  int output = -1;
  const pid_t pid = Spawn(arguments, &output, &error);
  if (pid < 0) return std::nullopt;
  std::string text;
  char chunk[kReadChunk];
  while (true) {
    // Reads to the end before waiting; a child blocked on a full pipe would otherwise never exit.
    const ssize_t got = read(output, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(output);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace tessera::camera
