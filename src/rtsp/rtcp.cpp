/*
 * Carries RTCP both ways for a receiving client. ParseRtcp extracts a sender report, which
 * RtcpClockSync uses to date RTP timestamps and RtpReceiverStats remembers so that its next block
 * can echo it. OnPacket gathers the counts and jitter that MakeBlock condenses, and
 * BuildReceiverReport writes the result as bytes. ReceiverReportTimer only answers whether a
 * report is due; the caller polls it and does the sending.
 */
#include "rtsp/rtcp.h"

#include <algorithm>
#include <cstdlib>

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kVersion = 2;
constexpr uint8_t kSenderReportType = 200;
constexpr uint8_t kReceiverReportType = 201;
constexpr uint8_t kSourceDescriptionType = 202;
constexpr uint8_t kByeType = 203;
constexpr uint8_t kCnameItem = 1;
constexpr std::size_t kRtcpHeaderBytes = 4;
constexpr std::size_t kSenderInfoBytes = 24;  // SSRC and sender info after the header
constexpr int64_t kNtpToUnixSeconds = 2'208'988'800;
// The cumulative loss travels as a signed 24-bit number, so it is clamped to this range.
constexpr int32_t kMaxCumulativeLost = 0x7fffff;
constexpr int32_t kMinCumulativeLost = -0x800000;

// The length field holds the packet's 32-bit words less one, header included: a report of 8 words
// writes 7.
void AppendHeader(std::vector<uint8_t>& out, uint8_t count, uint8_t type, std::size_t words) {
  out.push_back(static_cast<uint8_t>(kVersion << 6 | count));
  out.push_back(type);
  AppendU16(out, static_cast<uint16_t>(words - 1));
}

}  // namespace

std::optional<RtcpCompound> ParseRtcp(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRtcpHeaderBytes) return std::nullopt;
  RtcpCompound compound;
  while (bytes.size() >= kRtcpHeaderBytes) {
    if (bytes[0] >> 6 != kVersion) return std::nullopt;
    // The reverse of the length written by AppendHeader: a field of 6 means 28 bytes. The result
    // is at least 4, so the loop always advances.
    const std::size_t length = (static_cast<std::size_t>(ReadU16(bytes.subspan(2))) + 1) * 4;
    if (length > bytes.size()) return std::nullopt;
    const auto packet = bytes.first(length);
    // The length test covers the reads up to byte 28. A shorter sender report is stepped over
    // without failing the compound.
    if (packet[1] == kSenderReportType && !compound.senderReport && length >= kRtcpHeaderBytes + kSenderInfoBytes) {
      SenderReport sr;
      sr.ssrc = ReadU32(packet.subspan(4));
      sr.ntp = static_cast<uint64_t>(ReadU32(packet.subspan(8))) << 32 | ReadU32(packet.subspan(12));
      sr.rtpTimestamp = ReadU32(packet.subspan(16));
      sr.packetCount = ReadU32(packet.subspan(20));
      sr.octetCount = ReadU32(packet.subspan(24));
      compound.senderReport = sr;
    } else if (packet[1] == kByeType) {
      compound.bye = true;
    }
    bytes = bytes.subspan(length);
  }
  return compound;
}

void RtcpClockSync::OnSenderReport(const SenderReport& report) { report_ = report; }

// The unsigned subtraction read as signed handles the wrap: a report at 0xFFFFFF00 and a timestamp
// of 0x00000100 are 512 ticks apart, which at 90000 Hz adds 5688 microseconds. Synchronized also
// rules out a zero clock rate before the division.
std::optional<int64_t> RtcpClockSync::UnixMicros(uint32_t rtpTimestamp) const {
  if (!Synchronized()) return std::nullopt;
  const int64_t seconds = static_cast<int64_t>(report_->ntp >> 32) - kNtpToUnixSeconds;
  // Scales the 32-bit binary fraction to microseconds: 0x80000000 gives 500000. The product stays
  // below 2^52, so it cannot overflow.
  const int64_t fraction = static_cast<int64_t>(((report_->ntp & 0xffffffffu) * 1'000'000) >> 32);
  const int64_t ticks = static_cast<int32_t>(rtpTimestamp - report_->rtpTimestamp);
  return seconds * 1'000'000 + fraction + ticks * 1'000'000 / clockRate_;
}

void RtpReceiverStats::OnPacket(uint32_t ssrc, uint16_t sequence, uint32_t rtpTimestamp,
                                platform::SteadyTime arrivedAt) {
  const uint16_t delta = static_cast<uint16_t>(sequence - maxSequence_);
  // Steps forward of 0 to 2999 are normal, and 65437 to 65535 means up to 99 behind, which counts
  // as received without moving the maximum. Anything between is taken for a restarted sender and
  // clears the counts.
  const bool restart = !started_ || ssrc != ssrc_ || (delta >= kMaxDropout && delta <= 65536 - kMaxMisorder);
  if (restart) {
    started_ = true;
    ssrc_ = ssrc;
    baseSequence_ = sequence;
    maxSequence_ = sequence;
    cycles_ = 0;
    received_ = 0;
    expectedPrior_ = 0;
    receivedPrior_ = 0;
    jitter_ = 0;
    transitSeen_ = false;
  } else if (delta < kMaxDropout) {
    // A small step forward to a lower number means the sequence wrapped: from 65530 to 5 adds a
    // cycle, making the extended number 65541.
    if (sequence < maxSequence_) cycles_ += 65536;
    maxSequence_ = sequence;
  }
  ++received_;

  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(arrivedAt.time_since_epoch()).count();
  // Only the low 32 bits count, as for the RTP timestamp: whole seconds times the rate may wrap in unsigned
  // arithmetic, the remainder's share stays below 2^52.
  const auto elapsed = static_cast<uint64_t>(micros);
  const uint32_t arrival =
      static_cast<uint32_t>(elapsed / 1'000'000 * clockRate_ + elapsed % 1'000'000 * clockRate_ / 1'000'000);
  const int64_t transit = static_cast<uint32_t>(arrival - rtpTimestamp);
  if (transitSeen_) {
    // The unknown offset between the two clocks cancels in the difference of two transits. Each
    // difference moves the average by a sixteenth: from 0, a change of 160 ticks gives a jitter of
    // 10.
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(transit - lastTransit_));
    jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
  }
  transitSeen_ = true;
  lastTransit_ = transit;
}

void RtpReceiverStats::OnSenderReport(const SenderReport& report) {
  // Keeps the low 16 bits of the seconds and the high 16 of the fraction.
  lastSr_ = static_cast<uint32_t>(report.ntp >> 16);
  lastSrArrival_ = platform::SteadyNow();
}

// Each call closes the interval that the loss fraction covers, so call it only for a report that
// is to be sent. Answers nothing before the first packet.
std::optional<ReportBlock> RtpReceiverStats::MakeBlock() {
  if (!started_) return std::nullopt;
  ReportBlock block;
  block.ssrc = ssrc_;
  block.extendedHighestSequence = cycles_ + maxSequence_;
  const int64_t expected = static_cast<int64_t>(block.extendedHighestSequence) - baseSequence_ + 1;
  // Duplicates count as received, so this can be negative.
  block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(expected - received_, kMinCumulativeLost, kMaxCumulativeLost));
  const int64_t expectedInterval = expected - expectedPrior_;
  const int64_t lostInterval = expectedInterval - (static_cast<int64_t>(received_) - receivedPrior_);
  expectedPrior_ = static_cast<uint32_t>(expected);
  receivedPrior_ = received_;
  // The fraction is in 256ths: 10 lost of 100 expected gives 25. A total loss would give 256 and
  // is held at 255 to fit the byte.
  block.fractionLost = expectedInterval == 0 || lostInterval <= 0
                           ? 0
                           : static_cast<uint8_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
  block.jitter = static_cast<uint32_t>(jitter_);
  block.lastSenderReport = lastSr_;
  // Zero stands for no sender report yet, and the delay then stays 0 as well.
  if (lastSr_ != 0) {
    const auto delay = platform::SteadyNow() - lastSrArrival_;
    block.delaySinceLastSenderReport =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(delay).count() * 65536 / 1'000'000);
  }
  return block;
}

std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const std::optional<ReportBlock>& block, std::string_view cname) {
  std::vector<uint8_t> out;
  // Eight words are the header, the own SSRC and six for the block; without a block only the first
  // two remain.
  AppendHeader(out, block ? 1 : 0, kReceiverReportType, block ? 8 : 2);
  AppendU32(out, ownSsrc);
  if (block) {
    AppendU32(out, block->ssrc);
    out.push_back(block->fractionLost);
    // Masking keeps the two's complement form in 24 bits: -1 becomes 0xffffff.
    const uint32_t lost = static_cast<uint32_t>(block->cumulativeLost) & 0xffffff;
    out.push_back(static_cast<uint8_t>(lost >> 16));
    AppendU16(out, static_cast<uint16_t>(lost));
    AppendU32(out, block->extendedHighestSequence);
    AppendU32(out, block->jitter);
    AppendU32(out, block->lastSenderReport);
    AppendU32(out, block->delaySinceLastSenderReport);
  }
  // The item's length field is a single byte.
  cname = cname.substr(0, 255);
  // SSRC, type, length, text and at least one zero byte, padded to whole words.
  const std::size_t chunk = (4 + 2 + cname.size() + 1 + 3) / 4 * 4;
  AppendHeader(out, 1, kSourceDescriptionType, 1 + chunk / 4);
  const std::size_t start = out.size();
  AppendU32(out, ownSsrc);
  out.push_back(kCnameItem);
  out.push_back(static_cast<uint8_t>(cname.size()));
  out.insert(out.end(), cname.begin(), cname.end());
  // Zero fill ends the item list and pads the chunk: a name of 9 bytes makes 15 bytes written and
  // a chunk of 16.
  out.resize(start + chunk, 0);
  return out;
}

bool ReceiverReportTimer::Due() {
  if (!enabled_) return false;
  const auto now = platform::SteadyNow();
  if (!started_) {
    started_ = true;
    next_ = now + interval_;
    return false;
  }
  if (now < next_) return false;
  // Counts from now rather than from the missed deadline, so late polling yields one report and no
  // burst.
  next_ = now + interval_;
  return true;
}

}  // namespace tessera::rtsp
