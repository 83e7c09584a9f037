#pragma once
// RTCP as a receiving client needs it: the sender reports that tie a source's RTP clock to wall-clock
// time, the reception statistics of RFC 3550 and the receiver reports built from them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace tessera::rtsp {

struct SenderReport {
  uint32_t ssrc = 0;
  uint64_t ntp = 0;  // seconds since 1900 in the high 32 bits, fraction in the low 32
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

struct RtcpCompound {
  std::optional<SenderReport> senderReport;  // the first one
  bool bye = false;
};

// Walks every packet of a compound packet; nothing when a header is not version 2 or a length reaches
// past the bytes.
std::optional<RtcpCompound> ParseRtcp(std::span<const uint8_t> bytes);

// Maps RTP timestamps of one source to Unix time through its latest sender report.
class RtcpClockSync {
 public:
  explicit RtcpClockSync(uint32_t clockRate) : clockRate_(clockRate) {}
  void OnSenderReport(const SenderReport& report);
  bool Synchronized() const { return report_.has_value() && clockRate_ != 0; }
  // Microseconds since 1970 of the sample with that timestamp; timestamps up to 2^31 ticks either side
  // of the report's are placed correctly across the 32-bit wrap.
  std::optional<int64_t> UnixMicros(uint32_t rtpTimestamp) const;

 private:
  uint32_t clockRate_;
  std::optional<SenderReport> report_;
};

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24 bits on the wire
  uint32_t extendedHighestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lastSenderReport = 0;  // middle 32 bits of its NTP time
  uint32_t delaySinceLastSenderReport = 0;  // units of 1/65536 s
};

// Reception statistics of one source (RFC 3550, appendix A.1, A.3 and A.8).
class RtpReceiverStats {
 public:
  static constexpr int kMaxDropout = 3000;
  static constexpr int kMaxMisorder = 100;

  explicit RtpReceiverStats(uint32_t clockRate) : clockRate_(clockRate) {}
  // A packet that arrived at arrivedAt (by default, now).
  void OnPacket(uint32_t ssrc, uint16_t sequence, uint32_t rtpTimestamp, platform::SteadyTime arrivedAt);
  void OnPacket(uint32_t ssrc, uint16_t sequence, uint32_t rtpTimestamp) {
    OnPacket(ssrc, sequence, rtpTimestamp, platform::SteadyNow());
  }
  void OnSenderReport(const SenderReport& report);
  // The block for a report now; the fraction lost covers the time since the previous block.
  std::optional<ReportBlock> MakeBlock();

 private:
  uint32_t clockRate_;
  bool started_ = false;
  uint32_t ssrc_ = 0;
  uint16_t maxSequence_ = 0;
  uint32_t cycles_ = 0;
  uint32_t baseSequence_ = 0;
  uint32_t received_ = 0;
  uint32_t expectedPrior_ = 0;
  uint32_t receivedPrior_ = 0;
  double jitter_ = 0;
  bool transitSeen_ = false;
  int64_t lastTransit_ = 0;
  uint32_t lastSr_ = 0;
  platform::SteadyTime lastSrArrival_{};
};

// A receiver report (PT 201) with at most one block, followed by the SDES CNAME that RFC 3550 requires
// in every compound packet.
std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const std::optional<ReportBlock>& block, std::string_view cname);

// When receiver reports go out: every `interval` while enabled, never while switched off.
class ReceiverReportTimer {
 public:
  explicit ReceiverReportTimer(std::chrono::milliseconds interval = std::chrono::seconds(5)) : interval_(interval) {}
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }
  // True at most once per interval, the first time one interval after the first call.
  bool Due();

 private:
  std::chrono::milliseconds interval_;
  bool enabled_ = true;
  bool started_ = false;
  platform::SteadyTime next_{};
};

}  // namespace tessera::rtsp
