/*
 * Turns units of audio into RTP packets and paces itself by the duration reported with each unit.
 * startPlaying arms the source, AfterGetting sends the unit from unit_ and ArmAfter asks for the
 * next one, at once or through a delayed task. The loop runs until the source closes or
 * stopPlaying cancels it. Handles from liveness_ let a callback notice that the sink was destroyed
 * underneath it.
 */
#include "rtsp/rtp_sink.h"

#include <algorithm>
#include <random>

#include "rtsp/byte_order.h"

namespace transport {
namespace {

constexpr std::uint32_t kSampleRate = 8000;

}  // namespace

RtpSink::RtpSink(FdSetTaskScheduler& scheduler, BaseTransport& transport, PacketSink& owner, std::string codecName,
                 std::uint8_t payloadType, unsigned channels)
    : scheduler_(scheduler),
      schedulerLifetime_(scheduler.lifetime()),
      transport_(transport),
      owner_(owner),
      codecName_(std::move(codecName)),
      payloadType_(payloadType),
      channels_(std::max(1u, channels)) {
  // RTP streams start at random numbers; a receiver works with the differences between them.
  std::random_device random;
  ssrc_ = random();
  sequence_ = static_cast<std::uint16_t>(random());
  timestamp_ = random();
}

RtpSink::~RtpSink() {
  // Ended before anything else, so a handle still held by a running callback or pacing task reads
  // as dead.
  liveness_.End();
  stopPlaying();
}

bool RtpSink::startPlaying(FramedSource& source, AfterPlayingFunc afterPlaying, void* clientData) {
  if (source_) return false;
  source_ = &source;
  afterPlaying_ = afterPlaying;
  afterPlayingData_ = clientData;
  // The next packet carries the marker bit again, while sequence, timestamp and SSRC run on from
  // the last source.
  first_ = true;
  nextDue_.reset();
  unit_.resize(kMaxUnitBytes);
  Arm();
  return true;
}

void RtpSink::stopPlaying() {
  CancelPacing();
  if (source_) source_->stopGettingFrames();
  source_ = nullptr;
  afterPlaying_ = nullptr;
}

void RtpSink::Arm() {
  source_->getNextFrame(unit_.data(), static_cast<unsigned>(unit_.size()), &RtpSink::AfterGetting, this,
                        &RtpSink::OnSourceClosed, this);
}

void RtpSink::CancelPacing() {
  // The scheduler may be gone before the sink, and then it is not touched. Token 0 stands for no
  // task.
  if (paceTask_ != 0 && !schedulerLifetime_.expired()) scheduler_.unscheduleDelayedTask(paceTask_);
  paceTask_ = 0;
}

void RtpSink::ArmAfter(unsigned durationMicros) {
  const auto now = tessera::platform::SteadyNow();
  // A unit that comes later than its turn starts the pace anew.
  if (!nextDue_ || *nextDue_ < now) nextDue_ = now;
  *nextDue_ += std::chrono::microseconds(durationMicros);
  // With 20 ms units, one sent at 100 ms makes the next due at 120. If that one is sent at 135,
  // the following one is due at 155, not 140.
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*nextDue_ - now).count();
  if (wait <= 0) {
    Arm();
    return;
  }
  const auto alive = liveness_.Watch();
  paceTask_ = scheduler_.scheduleDelayedTask(wait, [this, alive] {
    if (!alive) return;
    // Cleared before Arm, which may lead to a new pacing task whose token must not be lost.
    paceTask_ = 0;
    if (source_) Arm();
  });
}

std::uint32_t RtpSink::SamplesOf(std::size_t bytes, unsigned durationMicros) const {
  // The channel count is the camera's: a sample of L16 is computed wide, so that its width never wraps to 0.
  if (codecName_ == "PCMU" || codecName_ == "PCMA") return static_cast<std::uint32_t>(bytes / channels_);
  // Stereo: 640 bytes / 4 = 160 samples.
  if (codecName_ == "L16") return static_cast<std::uint32_t>(bytes / (std::uint64_t{2} * channels_));
  // G.726 at 16, 24, 32 or 40 kbit/s carries 2 to 5 bits per sample.
  if (codecName_ == "G726-16") return static_cast<std::uint32_t>(bytes * 4);
  // 60 bytes * 8 / 3 = 160 samples.
  if (codecName_ == "G726-24") return static_cast<std::uint32_t>(bytes * 8 / 3);
  if (codecName_ == "G726-32") return static_cast<std::uint32_t>(bytes * 2);
  if (codecName_ == "G726-40") return static_cast<std::uint32_t>(bytes * 8 / 5);
  // Any other codec goes by time at 8000 Hz: 20000 microseconds give 160 samples.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(durationMicros) * kSampleRate / 1'000'000);
}

void RtpSink::AfterGetting(void* self, unsigned size, unsigned, timeval, unsigned duration, timeval,
                           ext::FrameFlags) {
  auto* sink = static_cast<RtpSink*>(self);
  const auto alive = sink->liveness_.Watch();
  sink->Send(size, duration);
  if (alive && sink->source_) sink->ArmAfter(duration);
}

void RtpSink::OnSourceClosed(void* self) {
  auto* sink = static_cast<RtpSink*>(self);
  // Copied and cleared before the call, so the callback may start another source on this sink.
  const AfterPlayingFunc done = sink->afterPlaying_;
  void* data = sink->afterPlayingData_;
  sink->source_ = nullptr;
  sink->afterPlaying_ = nullptr;
  if (done) done(data);
}

void RtpSink::Send(std::size_t size, unsigned durationMicros) {
  // A format without a byte-to-sample rule spreads the unit's duration evenly over its bytes.
  const std::uint32_t unitSamples = SamplesOf(size, durationMicros);
  for (std::size_t at = 0; at < size;) {
    const std::size_t piece = std::min(kMaxPayloadBytes, size - at);
    packet_.clear();
    packet_.push_back(0x80);
    packet_.push_back(static_cast<std::uint8_t>((first_ ? 0x80 : 0) | (payloadType_ & 0x7F)));
    tessera::rtsp::AppendU16(packet_, sequence_++);
    tessera::rtsp::AppendU32(packet_, timestamp_);
    tessera::rtsp::AppendU32(packet_, ssrc_);
    packet_.insert(packet_.end(), unit_.begin() + static_cast<std::ptrdiff_t>(at),
                   unit_.begin() + static_cast<std::ptrdiff_t>(at + piece));
    first_ = false;
    transport_.SendRtp(owner_, packet_);
    // Advanced after the send, so a packet carries the time of its first sample. 2500 bytes of
    // mono L16 are 1250 samples, and the pieces of 1000, 1000 and 500 bytes advance it by 500, 500
    // and 250.
    timestamp_ += size == 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(unitSamples) * piece / size);
    at += piece;
  }
}

}  // namespace transport
