/*
 * Sends eight numbered one-byte datagrams through a relay on loopback and compares the numbers
 * that reach a receiving socket with a list written out for each perturbation. Sender, relay and
 * receiver share one process, so no server is needed. The helper stops the relay before it reads
 * the last packets and the final counters, so that neither can still change while they are
 * compared.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/udp_relay.h"

namespace tessera::testing {
namespace {

constexpr int kPackets = 8;

// Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
// back for the caller. The caller owns the returned socket and closes it.
int Bound(uint16_t* port) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return socket;
}

// Packets 1 to kPackets, one byte each, through the relay; returns what arrived, in arrival order, once
// `expected` packets came (loopback keeps the order of one sender) and the relay has stopped.
std::vector<int> Relay(const UdpPerturbation& perturbation, std::size_t expected) {
  UdpRelay relay(perturbation);
  const auto relayPort = relay.Open();
  EXPECT_TRUE(relayPort && *relayPort % 2 == 0);
  uint16_t targetPort = 0;
  const int target = Bound(&targetPort);
  EXPECT_TRUE(relay.Start(targetPort));
  uint16_t senderPort = 0;
  const int sender = Bound(&senderPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(relayPort.value_or(0));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (uint8_t n = 1; n <= kPackets; ++n) sendto(sender, &n, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

  std::vector<int> arrived;
  const auto take = [&](int flags) {
    uint8_t byte = 0;
    if (recv(target, &byte, 1, flags) != 1) return false;
    arrived.push_back(byte);
    return true;
  };
  pollfd readable{target, POLLIN, 0};
  while (arrived.size() < expected && poll(&readable, 1, 5000) == 1) take(0);
  // A packet held or dropped last releases nothing; it is in once the relay counted it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (relay.RtpPacketsIn() < kPackets && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Stopping first means nothing more can arrive, so the nonblocking reads below also catch
  // surplus packets beyond the expected number, such as an unwanted duplicate.
  relay.Stop();
  while (take(MSG_DONTWAIT)) {
  }
  EXPECT_EQ(relay.RtpPacketsIn(), static_cast<uint64_t>(kPackets));
  EXPECT_EQ(relay.RtpPacketsOut(), arrived.size());
  close(sender);
  close(target);
  return arrived;
}

TEST(UdpRelay, DisturbsTheOrderItWasAskedTo) {
  const struct {
    const char* name;
    UdpPerturbation perturbation;
    std::vector<int> arrived;
  } cases[] = {
      {"unchanged", {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"reordered", {.reorderEvery = 3}, {1, 2, 4, 3, 5, 7, 6, 8}},
      {"duplicated", {.duplicateEvery = 4}, {1, 2, 3, 4, 4, 5, 6, 7, 8, 8}},
      {"dropped", {.dropEvery = 2}, {1, 3, 5, 7}},
      {"held and repeated", {.reorderEvery = 4, .duplicateEvery = 4}, {1, 2, 3, 5, 4, 4, 6, 7}},
  };
  // In the last case packet 4 waits for 5 and then goes out twice, while 8 is held with no packet
  // 9 to release it: eight arrivals, but no 8 among them.
  for (const auto& c : cases) EXPECT_EQ(Relay(c.perturbation, c.arrived.size()), c.arrived) << c.name;
}

}  // namespace
}  // namespace tessera::testing
