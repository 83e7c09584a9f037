#pragma once
// The audio the host sends for a camera's loudspeaker, waiting for the back-channel's RTP sender. The host
// hands its blocks over on the processing thread; the sender asks for one block per frame and is given
// them in arrival order with their bytes unchanged. The queue holds about one second of audio: a host that
// sends faster than the camera plays loses its oldest blocks, not memory. Once the sender has ended no
// block is taken any more.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>
#include <sys/time.h>

#include "platform/liveness.h"
#include "rtsp/framed_source.h"
#include "rtsp/task_scheduler.h"

namespace transport {

struct BackchannelAudioParams {
  // 2: each frame is presented with the time its block arrived; otherwise with the time it is delivered.
  std::uint32_t timestampMode = 1;
  std::uint16_t reserved = 0;  // kept, not used
  // Block bytes per second: the frame duration and the queue's bound follow from it.
  std::uint16_t sampleRate = 8000;
};

class BackchannelAudioSource final : public FramedSource {
 public:
  static constexpr std::uint32_t kArrivalTimestamps = 2;

  static std::unique_ptr<BackchannelAudioSource> createNew(BasicUsageEnvironment& environment,
                                                           BackchannelAudioParams params);
  ~BackchannelAudioSource() override;

  // Queues a copy of one block; when the queue then holds more than a second of audio the oldest blocks
  // go. Nothing once End was called, and nothing for an empty block.
  void Enqueue(const std::uint8_t* bytes, std::size_t length);
  // The sender has ended: the queue is emptied and later blocks are refused.
  void End();
  bool Ended() const { return ended_; }

  std::size_t QueuedBlocks() const { return queue_.size(); }
  std::size_t QueuedBytes() const { return queuedBytes_; }
  std::uint64_t DroppedBlocks() const { return droppedBlocks_; }
  // At most this many bytes wait: one second of audio.
  std::size_t QueueLimitBytes() const { return params_.sampleRate; }

  // The frame duration of a block of that many bytes, in microseconds, held within 32 bits.
  static unsigned DurationMicros(std::size_t bytes, std::uint16_t sampleRate);

  void getNextFrame(std::uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting, void* afterGettingClientData,
                    OnCloseFunc onClose, void* onCloseClientData) override;
  void stopGettingFrames() override;
  bool isCurrentlyAwaitingData() const override { return awaiting_; }
  bool curPacketMarkerBit() const override { return false; }
  void setExtensionDataFunc(ExtensionDataFunc, void*) override {}

 private:
  struct Block {
    std::vector<std::uint8_t> data;
    timeval arrival{};
  };

  BackchannelAudioSource(FdSetTaskScheduler& scheduler, BackchannelAudioParams params);
  void Deliver();

  FdSetTaskScheduler& scheduler_;
  std::weak_ptr<const void> schedulerLifetime_;
  FdSetTaskScheduler::EventTriggerId eventTriggerId_ = 0;
  BackchannelAudioParams params_;
  std::deque<Block> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t droppedBlocks_ = 0;
  bool ended_ = false;
  bool awaiting_ = false;
  std::uint8_t* to_ = nullptr;
  unsigned maxSize_ = 0;
  AfterGettingFunc afterGetting_ = nullptr;
  void* afterGettingData_ = nullptr;
  tessera::platform::Liveness liveness_;
};

}  // namespace transport
