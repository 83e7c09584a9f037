#pragma once
// A loopback relay for RTP over UDP that reorders, repeats or drops packets on their way, for tests of a
// client's UDP reception against a server that sends everything in order. The client announces the
// relay's ports in its SETUP instead of its own; the relay passes what the server sends on to the ports
// the client really listens on.

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace tessera::testing {

// Counted over the RTP packets, from 1; 0 turns a change off. RTCP passes unchanged.
struct UdpPerturbation {
  int reorderEvery = 0;    // packet n (n % reorderEvery == 0) is held back and sent after packet n + 1
  int duplicateEvery = 0;  // packet n is sent twice
  int dropEvery = 0;       // packet n is not sent
};

class UdpRelay {
 public:
  explicit UdpRelay(UdpPerturbation perturbation = {}) : perturbation_(perturbation) {}
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  ~UdpRelay() { Stop(); }

  // Binds an even RTP port and the RTCP port above it on 127.0.0.1; returns the RTP port.
  std::optional<uint16_t> Open();
  // Begins passing packets on to 127.0.0.1:targetRtpPort and the port above it.
  bool Start(uint16_t targetRtpPort);
  void Stop();

  uint16_t RtpPort() const { return rtpPort_; }
  uint64_t RtpPacketsIn() const { return rtpIn_.load(); }
  uint64_t RtpPacketsOut() const { return rtpOut_.load(); }

 private:
  void Run(uint16_t targetRtpPort);

  UdpPerturbation perturbation_;
  int rtp_ = -1;
  int rtcp_ = -1;
  int wake_ = -1;
  uint16_t rtpPort_ = 0;
  std::thread thread_;
  std::atomic<uint64_t> rtpIn_{0};
  std::atomic<uint64_t> rtpOut_{0};
};

}  // namespace tessera::testing
