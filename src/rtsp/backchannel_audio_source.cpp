#include "rtsp/backchannel_audio_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace transport {
namespace {

timeval WallTimeNow() {
  const std::int64_t ms = tessera::platform::WallMs();
  timeval time{};
  time.tv_sec = static_cast<time_t>(ms / 1000);
  time.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return time;
}

}  // namespace

std::unique_ptr<BackchannelAudioSource> BackchannelAudioSource::createNew(BasicUsageEnvironment& environment,
                                                                          BackchannelAudioParams params) {
  return std::unique_ptr<BackchannelAudioSource>(new BackchannelAudioSource(environment.taskScheduler(), params));
}

BackchannelAudioSource::BackchannelAudioSource(FdSetTaskScheduler& scheduler, BackchannelAudioParams params)
    : scheduler_(scheduler), schedulerLifetime_(scheduler.lifetime()), params_(params) {
  const auto alive = liveness_.Watch();
  eventTriggerId_ = scheduler_.createEventTrigger([this, alive](void*) {
    if (alive) Deliver();
  });
}

BackchannelAudioSource::~BackchannelAudioSource() {
  liveness_.End();
  if (eventTriggerId_ != 0 && !schedulerLifetime_.expired()) scheduler_.deleteEventTrigger(eventTriggerId_);
  eventTriggerId_ = 0;
}

unsigned BackchannelAudioSource::DurationMicros(std::size_t bytes, std::uint16_t sampleRate) {
  if (sampleRate == 0) return 0;
  const double micros = static_cast<double>(bytes) / sampleRate * 1'000'000.0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<unsigned>(std::min(micros, kMax));
}

void BackchannelAudioSource::Enqueue(const std::uint8_t* bytes, std::size_t length) {
  // An empty block has nothing to play; it would cost a queue entry that the byte bound never counts, and a
  // frame of no duration that the sender asks past at once.
  if (ended_ || bytes == nullptr || length == 0) return;
  Block block;
  block.data.assign(bytes, bytes + length);
  block.arrival = WallTimeNow();
  queuedBytes_ += block.data.size();
  queue_.push_back(std::move(block));
  // The newest block always stays, also when it alone is longer than the bound.
  while (queue_.size() > 1 && queuedBytes_ > QueueLimitBytes()) {
    queuedBytes_ -= queue_.front().data.size();
    queue_.pop_front();
    ++droppedBlocks_;
  }
  // A sender waiting for data hears of it in the next pass of the loop.
  if (awaiting_) scheduler_.triggerEvent(eventTriggerId_, this);
}

void BackchannelAudioSource::End() {
  ended_ = true;
  awaiting_ = false;
  afterGetting_ = nullptr;
  queue_.clear();
  queuedBytes_ = 0;
}

void BackchannelAudioSource::getNextFrame(std::uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting,
                                          void* afterGettingClientData, OnCloseFunc, void*) {
  if (ended_) return;
  to_ = to;
  maxSize_ = maxSize;
  afterGetting_ = afterGetting;
  afterGettingData_ = afterGettingClientData;
  awaiting_ = true;
  if (!queue_.empty()) Deliver();
}

void BackchannelAudioSource::stopGettingFrames() {
  awaiting_ = false;
  afterGetting_ = nullptr;
}

void BackchannelAudioSource::Deliver() {
  if (!awaiting_ || queue_.empty() || afterGetting_ == nullptr) return;
  Block block = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= block.data.size();
  const std::size_t size = block.data.size();
  const unsigned frameSize = static_cast<unsigned>(std::min<std::size_t>(size, maxSize_));
  const unsigned truncated =
      static_cast<unsigned>(std::min<std::size_t>(size - frameSize, std::numeric_limits<unsigned>::max()));
  const timeval presentation = params_.timestampMode == kArrivalTimestamps ? block.arrival : WallTimeNow();
  // The duration covers the whole block, also its cut tail.
  const unsigned duration = DurationMicros(size, params_.sampleRate);
  if (frameSize != 0) std::memcpy(to_, block.data.data(), frameSize);
  awaiting_ = false;
  const AfterGettingFunc done = afterGetting_;
  done(afterGettingData_, frameSize, truncated, presentation, duration, timeval{}, ext::FrameFlags{});
}

}  // namespace transport
