/*
 * Relays UDP datagrams on loopback from a port pair of its own to a target pair, dropping,
 * doubling or reordering RTP on a fixed count while RTCP passes unchanged. Open binds the pair,
 * Start launches the thread that runs the forwarding loop, and Stop ends it and closes the
 * sockets, so another Start needs a new Open.
 */
#include "support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/loopback.h"

namespace tessera::testing {

namespace {

constexpr int kPortPairAttempts = 64;
constexpr std::size_t kLargestDatagram = 65536;

int BoundSocket(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  const sockaddr_in address = LoopbackAddress(port);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

void CloseIfOpen(int* descriptor) {
  if (*descriptor >= 0) close(*descriptor);
  *descriptor = -1;
}

}  // namespace

// Binds a port the system picks and keeps it if it is even and the next one is free too, since
// RTCP goes to the RTP port plus one; otherwise it tries again.
std::optional<uint16_t> UdpRelay::Open() {
  Stop();
  for (int attempt = 0; attempt < kPortPairAttempts; ++attempt) {
    int rtp = BoundSocket(0);
    if (rtp < 0) return std::nullopt;
    uint16_t port = LocalPort(rtp);
    if (port % 2 != 0 || port == 65534) {
      close(rtp);
      continue;
    }
    const int rtcp = BoundSocket(static_cast<uint16_t>(port + 1));
    if (rtcp < 0) {
      close(rtp);
      continue;
    }
    rtp_ = rtp;
    rtcp_ = rtcp;
    rtpPort_ = port;
    return port;
  }
  return std::nullopt;
}

bool UdpRelay::Start(uint16_t targetRtpPort) {
  if (rtp_ < 0 || thread_.joinable()) return false;
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) return false;
  thread_ = std::thread([this, targetRtpPort] { Run(targetRtpPort); });
  return true;
}

void UdpRelay::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The loop polls without a timeout, so this write is what wakes it; the descriptors are closed
    // after the join because the thread still uses them until then.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    thread_.join();
  }
  CloseIfOpen(&wake_);
  CloseIfOpen(&rtp_);
  CloseIfOpen(&rtcp_);
  rtpPort_ = 0;
}

void UdpRelay::Run(uint16_t targetRtpPort) {
  const sockaddr_in rtpTarget = LoopbackAddress(targetRtpPort);
  const sockaddr_in rtcpTarget = LoopbackAddress(static_cast<uint16_t>(targetRtpPort + 1));
  const auto send = [](int socket, const sockaddr_in& to, const std::vector<uint8_t>& packet) {
    return sendto(socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
  };
  const auto every = [](uint64_t n, int period) { return period > 0 && n % static_cast<uint64_t>(period) == 0; };

  std::vector<uint8_t> packet(kLargestDatagram);
  struct Held {
    std::vector<uint8_t> packet;
    int copies = 1;
  };
  std::optional<Held> held;
  pollfd watched[] = {{rtp_, POLLIN, 0}, {rtcp_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (true) {
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the sockets, so datagrams still queued at a stop are not forwarded.
    if (watched[2].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      const ssize_t got = recv(rtcp_, packet.data(), packet.size(), 0);
      if (got >= 0) send(rtcp_, rtcpTarget, std::vector<uint8_t>(packet.begin(), packet.begin() + got));
    }
    if (!(watched[0].revents & POLLIN)) continue;
    const ssize_t got = recv(rtp_, packet.data(), packet.size(), 0);
    if (got < 0) continue;
    // Dropped packets are counted too, and a drop wins over doubling and reordering when their
    // counts coincide.
    const uint64_t n = ++rtpIn_;
    std::vector<uint8_t> current(packet.begin(), packet.begin() + got);
    if (every(n, perturbation_.dropEvery)) continue;
    const int copies = every(n, perturbation_.duplicateEvery) ? 2 : 1;
    // A held packet goes out after the next one that is not dropped: with reorderEvery at 3 and
    // nothing else set, 1 2 3 4 leaves as 1 2 4 3. One still held when the loop ends is never
    // sent.
    if (every(n, perturbation_.reorderEvery) && !held) {
      held = Held{std::move(current), copies};
      continue;
    }
    for (int copy = 0; copy < copies; ++copy)
      if (send(rtp_, rtpTarget, current)) ++rtpOut_;
    if (held) {
      for (int copy = 0; copy < held->copies; ++copy)
        if (send(rtp_, rtpTarget, held->packet)) ++rtpOut_;
      held.reset();
    }
  }
}

}  // namespace tessera::testing
