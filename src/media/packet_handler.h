#pragma once
// The packet handlers of a stream: one per set-up subsession, chosen by its RTP payload name. The RTSP
// session writes each received unit into the subsession's receive buffer and calls HandleFrame; the
// handler turns units into frames the host can take, leaving a finished frame at the start of the same
// buffer (or, for a video handler that lends its frames, in storage of its own). Handlers never log and never
// throw; a unit they cannot use is dropped.

#include <cstdint>
#include <string>
#include <utility>

#include "media/media_buffer.h"
#include "rtsp/unit_room.h"

// Codec codes of the frames a handler puts out.
enum MediaCodecId : std::uint32_t {
  kCodecNone = 0,
  kCodecJpeg = 4,
  kCodecMpeg4 = 6,
  kCodecH264 = 7,
  kCodecH265 = 8,
  kCodecAudio = 9,
  kCodecMetadata = 10,
};

// Picture types of a video frame.
enum VideoFrameType : std::uint8_t {
  kFrameTypeNone = 0,
  kFrameTypeI = 1,
  kFrameTypeP = 2,
  kFrameTypeB = 3,
  kFrameTypeS = 4,
};

class VideoMediaSessionPacketHandler;

class MediaSessionPacketHandler {
 public:
  explicit MediaSessionPacketHandler(ZKRTSP::IMediaBuffer& buffer, std::uint32_t codec)
      : buffer(buffer), codecId(codec) {}
  virtual ~MediaSessionPacketHandler() = default;
  MediaSessionPacketHandler(const MediaSessionPacketHandler&) = delete;
  MediaSessionPacketHandler& operator=(const MediaSessionPacketHandler&) = delete;

  // size bytes of one unit are at the start of the receive buffer; time in Unix milliseconds. Answers the
  // length of a finished frame now at the start of the buffer, or 0.
  virtual std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) = 0;
  virtual void Reset() = 0;
  // The handler as a video handler, or null: asked for every unit, so it costs a call and not a cast.
  virtual VideoMediaSessionPacketHandler* AsVideo() { return nullptr; }
  virtual std::uint32_t GetCodec() const { return codecId; }
  virtual void SetCodec(const std::uint32_t& id) {
    if (codecId != id) codecId = id;
  }
  // Stores the payload name when it differs, then raises formatChanged.
  void SetCodecName(const std::string& name) {
    if (codecName != name) codecName = name;
    formatChanged = true;
  }

  ZKRTSP::IMediaBuffer& buffer;
  std::string codecName;
  std::uint32_t codecId;
  bool formatChanged = false;
};

class VideoMediaSessionPacketHandler : public MediaSessionPacketHandler {
 public:
  static constexpr std::uint32_t kUnset = 0xFFFFFFFF;
  using MediaSessionPacketHandler::MediaSessionPacketHandler;

  VideoMediaSessionPacketHandler* AsVideo() final { return this; }
  // The receive-buffer size to ask for, for a picture of that size.
  virtual std::uint32_t BufferSizeFor(std::uint32_t width, std::uint32_t height) const = 0;
  virtual std::uint8_t FrameType() const { return frameType; }
  virtual std::int64_t Timestamp() const { return timestamp; }
  virtual void SetExtensionTime(std::uint64_t value) { extensionTimeIn = value; }
  virtual std::uint64_t ExtensionTime() const { return extensionTimeOut; }
  virtual std::uint8_t FrameTypeOf(std::uint8_t code) const = 0;
  // Where the frame that the last call put out begins: the start of the receive buffer, unless the handler
  // lends its frames (lendFrames), when it may be the handler's own storage, valid until its next call.
  virtual const std::uint8_t* FrameData() { return buffer.Data(); }
  // Forgets the picture under assembly: a unit of it was lost (cut to the buffer), so it cannot be shown.
  virtual void DiscardPicture() = 0;
  // A received unit whose end was cut to the buffer: size bytes of it arrived. The picture it belongs to
  // cannot be shown. Answers as HandleFrame does, for a handler that can tell that the cut unit begins a
  // new picture and so still ends the one before it; by default the picture under assembly goes.
  virtual std::uint32_t HandleCutUnit(std::uint32_t /*size*/, std::int64_t /*time*/) {
    DiscardPicture();
    return 0;
  }
  // Where the RTSP layer may assemble a fragmented unit straight into the frame it belongs to; null for a
  // handler that takes every unit from the receive buffer.
  virtual tessera::rtsp::UnitRoom* AssemblyRoom() { return nullptr; }
  // The unit assembled in AssemblyRoom is whole: size bytes, time as for HandleFrame. Answers as
  // HandleFrame does.
  virtual std::uint32_t HandleAssembledUnit(std::uint32_t /*size*/, std::int64_t /*time*/) {
    DiscardPicture();
    return 0;
  }

  std::uint8_t frameType = kFrameTypeNone;
  std::int64_t timestamp = 0;
  ZKRTSP::IMediaBuffer* userdataBuffer = nullptr;
  bool userdataReady = false;
  std::uint64_t extensionTimeIn = 0;
  std::uint64_t extensionTimeOut = 0;
  bool keyFrameSeen = false;
  std::uint32_t width = kUnset;
  std::uint32_t height = kUnset;
  std::uint32_t fps = kUnset;
  // Set by an owner that reads each finished frame through FrameData: a handler that assembles frames
  // apart from the receive buffer then hands them out from there, without copying them into the buffer.
  bool lendFrames = false;
};

// The audio members turn each unit into the form the host takes, in place in the audio receive buffer.
class AudioMediaSessionPacketHandler : public MediaSessionPacketHandler {
 public:
  static constexpr std::uint32_t kDefaultSampleRate = 8000;
  static constexpr std::uint32_t kDefaultSamplesPerFrame = 1024;

  AudioMediaSessionPacketHandler(ZKRTSP::IMediaBuffer& buffer, std::uint32_t codec, std::string name,
                                 std::uint32_t code)
      : MediaSessionPacketHandler(buffer, codec), encodingName(std::move(name)), encodingCode(code) {}

  void Reset() override {
    bitrate = 0;
    sampleRate = kDefaultSampleRate;
    encodingCode = 0;
    samplesPerFrame = kDefaultSamplesPerFrame;
    channelCount = 1;
  }

  std::string encodingName;
  std::uint32_t bitrate = 0;
  std::uint32_t sampleRate = kDefaultSampleRate;
  std::uint32_t encodingCode = 0;  // 0 PCM and L16, 4 AAC, 5 G.726
  std::uint32_t samplesPerFrame = kDefaultSamplesPerFrame;
  std::uint32_t channelCount = 1;

 protected:
  // A unit whose sample count moves more than a little from the last one is a change of format.
  void TrackFrameSize(std::uint32_t samples) {
    constexpr std::uint32_t kJitter = 8;
    const std::uint32_t difference = samples > samplesPerFrame ? samples - samplesPerFrame : samplesPerFrame - samples;
    if (difference > kJitter) formatChanged = true;
    samplesPerFrame = samples;
  }
};
