#pragma once
// The live RTSP stream of a context: the RTSP session opened from the context's stream URI, credentials
// and transport choice, which sends every video frame to the host as a class-1 message addressed by the
// context's channel id, and reports its errors and chosen transport back to the context.

#include <string>

#include "context/live_stream.h"
#include "media/error_status.h"
#include "media/rtsp_command_handler.h"

namespace tessera::context {

class Context;

class CRtspStream : public ZelvoRtspCommandHandler, public ipcam::IErrorStatus, public LiveStream {
 public:
  CRtspStream(uint32_t deviceNumber, int inputNumber, int streamNumber);
  // Closes the session while this object and its context can still hear of a failure in doing so, which
  // they then ignore.
  ~CRtspStream() override;

  // ---- LiveStream ----
  void Open(Context& owner, const StreamOpenRequest& request) override;
  void Close(std::function<void(int code, const std::string& text)> done) override;
  bool CollectChanges() override;
  std::optional<std::string> TakeEnd() override { return TakeSessionEnd(); }
  void SetMode(const std::string& value) override { mode = value; }
  void SetParams(const std::string& value) override { params = value; }
  const std::string& Mode() const override { return mode; }
  const std::string& Params() const override { return params; }
  bool MetadataTrackReady() const override { return metadataSubsession != nullptr; }
  void SendBackchannelAudio(const void* data, uint32_t length) override;

  // ---- ZelvoRtspCommandHandler ----
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t frameType, MediaCodecId codec, int reserved, std::uint32_t word,
                    std::int64_t seconds, std::int64_t microseconds) override;
  void OnAudioFrame(int length, MediaCodecId codec, std::int64_t seconds, std::int64_t microseconds) override;
  void OnMetadata(const std::uint8_t* data, std::uint32_t length, std::int64_t seconds,
                  std::int64_t microseconds) override;
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  // ---- IErrorStatus ----
  void OnError(int code, const std::string& text) override;
  void OnTransportSelected(std::uint32_t id, std::uint32_t transportType) override;

  bool Closing() const { return closing; }

 private:
  Context* context = nullptr;
  bool closing = false;
  std::string mode;
  std::string params;
};

// The video sub-type the host is told: 8 for JPEG, 64 for H.264 and H.265, 0 for anything else.
uint32_t VideoSubtype(MediaCodecId codec);
// 0x80 while motion is on, plus 0x40 while PTZ actions run.
uint8_t VideoFlags(bool motion, bool actionsRunning);

}  // namespace tessera::context
