#pragma once
// Sends a source's audio to the camera as RTP (the back-channel): each unit the source delivers is cut
// into packets of at most kMaxPayloadBytes, stamped with the sample clock of the payload format and
// handed to the transport, which puts them on the subsession's interleaved channel or UDP port. The
// next unit is asked for only when the one sent has been played out (its duration after the previous
// one's), so a source holding many units still reaches the camera at the pace it plays them; a source
// that fell behind starts the pace again from its next unit instead of catching up in a burst.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/liveness.h"
#include "rtsp/base_transport.h"
#include "rtsp/framed_source.h"
#include "rtsp/task_scheduler.h"

namespace transport {

class RtpSink final : public MediaSink {
 public:
  static constexpr std::size_t kMaxPayloadBytes = 1000;
  static constexpr std::size_t kMaxUnitBytes = 64 * 1024;

  // owner is the subsession the transport knows the channels or ports of.
  RtpSink(FdSetTaskScheduler& scheduler, BaseTransport& transport, PacketSink& owner, std::string codecName,
          std::uint8_t payloadType, unsigned channels);
  ~RtpSink() override;

  bool startPlaying(FramedSource& source, AfterPlayingFunc afterPlaying, void* clientData) override;
  void stopPlaying() override;

  // Samples a unit of that many bytes covers, by payload format.
  std::uint32_t SamplesOf(std::size_t bytes, unsigned durationMicros) const;

 private:
  static void AfterGetting(void* self, unsigned size, unsigned truncated, timeval, unsigned duration, timeval,
                           ext::FrameFlags);
  static void OnSourceClosed(void* self);
  void Send(std::size_t size, unsigned durationMicros);
  void Arm();
  // Asks for the next unit once the one of that duration has been played out.
  void ArmAfter(unsigned durationMicros);
  void CancelPacing();

  FdSetTaskScheduler& scheduler_;
  std::weak_ptr<const void> schedulerLifetime_;
  FdSetTaskScheduler::TaskToken paceTask_ = 0;
  // When the next unit is due to start playing on the camera; none before the first unit.
  std::optional<tessera::platform::SteadyTime> nextDue_;
  BaseTransport& transport_;
  PacketSink& owner_;
  std::string codecName_;
  std::uint8_t payloadType_;
  unsigned channels_;
  std::uint32_t ssrc_ = 0;
  std::uint16_t sequence_ = 0;
  std::uint32_t timestamp_ = 0;
  bool first_ = true;
  FramedSource* source_ = nullptr;
  AfterPlayingFunc afterPlaying_ = nullptr;
  void* afterPlayingData_ = nullptr;
  std::vector<std::uint8_t> unit_;
  std::vector<std::uint8_t> packet_;
  tessera::platform::Liveness liveness_;
};

}  // namespace transport
