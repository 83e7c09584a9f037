/*
 * Makes a throwaway certificate with openssl, spawns socat to end TLS on one loopback port and
 * pass the plain bytes to another, then polls until that port accepts. The constructor reports no
 * error itself: callers check Listening(), which stays false when any step fails. The destructor
 * ends the child.
 */
#include "tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tessera::system_test {

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TlsFront::TlsFront(uint16_t port, uint16_t target, const std::string& name) {
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=127.0.0.1 -keyout " + name + ".key -out " + name + ".pem >/dev/null 2>&1";
  // Waits for openssl, so both files exist before socat is told to load them. A failure leaves
  // pid_ at -1, and the destructor has nothing to end.
  if (std::system(make.c_str()) != 0) return;
  const std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + name +
                             ".pem,key=" + name + ".key,verify=0";
  const std::string to = "TCP:127.0.0.1:" + std::to_string(target);
  const char* argv[] = {"socat", listen.c_str(), to.c_str(), nullptr};
  // The probes below are no TLS handshakes: what socat says of them is not wanted.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // The pid is unspecified after a failed spawn.
    pid_ = -1;
    return;
  }
  // Polled, not slept through: the front is up once it accepts.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked once more, since the loop also ends on the ten-second limit.
  listening_ = Accepts(port);
}

TlsFront::~TlsFront() {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tessera::system_test
