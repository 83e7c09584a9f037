#pragma once
// Where a subsession's received units come out: the owner asks for the next unit with getNextFrame,
// giving the storage to write it into, and is called back once the unit is there. For H.264 a unit is
// one NAL unit with its RTP packetisation undone; for other payloads it is one packet's payload (or one
// complete frame where the payload format spreads a frame over several packets).

#include <cstdint>
#include <sys/time.h>

#include "rtsp/unit_room.h"

namespace ext {

// What the library knows of a delivered unit besides its bytes and times.
struct FrameFlags {
  bool marker = false;         // the RTP marker bit of the unit's last packet
  bool discontinuity = false;  // packets were lost before this unit
  std::uint32_t rtpTimestamp = 0;
  // The unit was assembled in the owner's unit room, not written into the storage getNextFrame gave.
  bool inOwnerRoom = false;
};

}  // namespace ext

namespace transport {

class FramedSource {
 public:
  // frameSize bytes were written; numTruncatedBytes more did not fit and are lost. presentationTime is
  // Unix time (from the sender's reports once they arrived, before that anchored on local arrival);
  // secondTime is zero when the library has no second time for the unit.
  using AfterGettingFunc = void (*)(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                    timeval presentationTime, unsigned durationInMicroseconds, timeval secondTime,
                                    ext::FrameFlags flags);
  using OnCloseFunc = void (*)(void* clientData);
  // Called for each RTP header extension; answers the length it kept.
  using ExtensionDataFunc = unsigned (*)(void* clientData, std::uint8_t* data, unsigned length,
                                         std::uint16_t profileValue);

  virtual ~FramedSource() = default;

  // Arms the source once: the next unit goes into to (at most maxSize bytes) and afterGetting runs from
  // inside the scheduler's perform. The callback may arm the source again from inside itself.
  virtual void getNextFrame(std::uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting,
                            void* afterGettingClientData, OnCloseFunc onClose, void* onCloseClientData) = 0;
  virtual void stopGettingFrames() = 0;
  virtual bool isCurrentlyAwaitingData() const = 0;
  // The marker bit of the packet that completed the latest unit (the end of a metadata document).
  virtual bool curPacketMarkerBit() const = 0;
  virtual void setExtensionDataFunc(ExtensionDataFunc func, void* clientData) = 0;
  // Units given up because they grew past the largest unit the source assembles (fragments whose end
  // never came).
  virtual std::uint64_t oversizedUnits() const { return 0; }
  // Where fragmented units may be assembled by the owner itself (kept while the source lives; null for
  // none). Sources that assemble no fragmented units ignore it.
  virtual void setUnitRoom(tessera::rtsp::UnitRoom* room) { static_cast<void>(room); }
};

// Sends a source's units to the camera (the audio back-channel).
class MediaSink {
 public:
  using AfterPlayingFunc = void (*)(void* clientData);
  virtual ~MediaSink() = default;
  virtual bool startPlaying(FramedSource& source, AfterPlayingFunc afterPlaying, void* clientData) = 0;
  virtual void stopPlaying() = 0;
};

}  // namespace transport
