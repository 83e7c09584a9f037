// The receiving half of the RTSP client session: each unit the library wrote into a media buffer goes
// through its packet handler, gets its frame time and, once a frame is finished, reaches the derived
// session's hooks. Each callback arms its source again for the next unit.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "media/rtsp_command_handler.h"
#include "platform/clock.h"
#include "rtsp/media_session.h"

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kUsPerMs = 1000;
constexpr double kUsPerSecond = 1'000'000.0;

std::uint32_t NeededSize(unsigned frameSize, unsigned truncated) {
  const std::uint64_t needed = std::uint64_t{frameSize} + truncated;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, std::numeric_limits<std::uint32_t>::max()));
}

std::string GrownText(unsigned frameSize, unsigned truncated) {
  return std::to_string(std::uint64_t{frameSize} + truncated) + " byte frame exceeded max of " +
         std::to_string(frameSize) + " By " + std::to_string(truncated) + " Bytes, Buffer Increased.";
}

VideoMediaSessionPacketHandler* AsVideo(const std::unique_ptr<MediaSessionPacketHandler>& handler) {
  return handler ? handler->AsVideo() : nullptr;
}

}  // namespace

const std::uint8_t* ZelvoRtspCommandHandler::VideoFrameData() {
  if (VideoMediaSessionPacketHandler* video = AsVideo(videoHandler)) return video->FrameData();
  return videoBuffer.Data();
}

std::int64_t ZelvoRtspCommandHandler::FrameTime(transport::TransportMediaSubsession& subsession,
                                                tessera::media::FirstFrameTime& first, timeval& time) {
  if (first.Empty()) {
    first.seconds = time.tv_sec;
    first.microseconds = time.tv_usec;
    first.value = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / kUsPerSecond;
  }
  if (subsession.hasBeenSynchronizedUsingRtcp()) {
    const double npt = subsession.getNormalPlayTime(time);
    if (time.tv_sec < first.seconds && npt != 0) {
      const double value = first.value + npt;
      const double whole = std::trunc(value);
      time.tv_sec = static_cast<time_t>(whole);
      time.tv_usec = static_cast<suseconds_t>((value - whole) * kUsPerSecond);
    }
  }
  return PresentationTimeToDateTime(time);
}

void ZelvoRtspCommandHandler::ClientDataProc(void* clientData, unsigned frameSize, unsigned truncated,
                                             timeval presentationTime, unsigned, timeval secondTime,
                                             ext::FrameFlags flags) {
  auto& self = *static_cast<ZelvoRtspCommandHandler*>(clientData);
  VideoMediaSessionPacketHandler* video = AsVideo(self.videoHandler);
  if (!video || !self.videoSubsession) return;
  transport::TransportMediaSubsession* const subsession = self.videoSubsession;
  const timeval delivered = presentationTime;
  timeval time = presentationTime;
  const std::int64_t frameTime = self.FrameTime(*subsession, self.videoFirstFrame, time);
  const auto codec = static_cast<MediaCodecId>(video->GetCodec());
  bool finished = false;
  if (frameSize == 0) {
    self.SetLastError(kRtspNoticeEmptyFrame, "ClientDataProc", "No bytes in frame");
  } else {
    const std::int64_t unixTime = frameTime - tessera::platform::kYearOneToUnixMs;
    // The end of a cut unit is lost, so the picture it belongs to cannot be shown whole; a finished picture
    // before it still goes out.
    // A unit assembled in the handler's own frame is whole and is not in the buffer.
    const std::uint32_t length = flags.inOwnerRoom ? video->HandleAssembledUnit(frameSize, unixTime)
                                 : truncated != 0  ? video->HandleCutUnit(frameSize, unixTime)
                                                   : video->HandleFrame(frameSize, unixTime);
    if (length != 0 && video->keyFrameSeen && codec != kCodecNone) {
      finished = true;
      const std::int64_t t = video->Timestamp();
      if (self.state == RtspSessionState::Playing) {
        self.pictureDelivered = true;
        self.OnVideoFrame(static_cast<int>(length), video->FrameType(), codec, 0, 0, t / kMsPerSecond,
                          (t % kMsPerSecond) * kUsPerMs);
      }
      if (secondTime.tv_sec > 0 && self.videoSubsession == subsession) {
        self.OnFrameExtension(delivered.tv_sec, delivered.tv_usec, secondTime.tv_sec, secondTime.tv_usec, flags);
      }
    }
  }
  // A hook may have closed the session; its source and handler are gone then.
  if (self.videoSubsession != subsession) return;
  video = AsVideo(self.videoHandler);
  if (!video) return;
  if (!finished && video->userdataReady) {
    self.OnUserData(self.userdataBuffer.Data(), std::min(self.userdataBuffer.Size(), frameSize), time.tv_sec,
                    time.tv_usec);
    if (self.videoSubsession != subsession) return;
  }
  if (truncated != 0) {
    self.videoBuffer.Reserve(NeededSize(frameSize, truncated));
    self.SetLastError(kRtspNoticeBufferGrown, "ClientDataProc", GrownText(frameSize, truncated));
  }
  transport::FramedSource* source = subsession->readSource();
  if (!source || !self.videoBuffer.Data()) return;
  source->getNextFrame(self.videoBuffer.Data(), self.videoBuffer.Size(), &ClientDataProc, &self, &SourceClosed,
                       &self);
  self.CheckKeepAlive(true);
}

void ZelvoRtspCommandHandler::ClientAudioDataProc(void* clientData, unsigned frameSize, unsigned truncated,
                                                  timeval presentationTime, unsigned, timeval, ext::FrameFlags) {
  auto& self = *static_cast<ZelvoRtspCommandHandler*>(clientData);
  if (!self.audioSubsession || !self.audioHandler) return;
  transport::TransportMediaSubsession* const subsession = self.audioSubsession;
  const VideoMediaSessionPacketHandler* video = AsVideo(self.videoHandler);
  // Audio waits for the first video key frame, so that the host's stream starts with a picture. A handler
  // finishes a picture only when the next one begins, so the key frame's own units come before the picture
  // itself: audio waits until that picture has gone out.
  const bool open = !video || (video->keyFrameSeen && self.pictureDelivered);
  if (open && subsession->mediumName() == "audio") {
    timeval time = presentationTime;
    self.FrameTime(*subsession, self.audioFirstFrame, time);
    const auto codec = static_cast<MediaCodecId>(self.audioHandler->GetCodec());
    // A cut unit is dropped: its samples would play as noise.
    if (truncated == 0) {
      const std::uint32_t length = self.audioHandler->HandleFrame(frameSize, 0);
      if (length != 0 && codec != kCodecNone && self.state == RtspSessionState::Playing) {
        self.OnAudioFrame(static_cast<int>(length), codec, time.tv_sec, time.tv_usec);
        if (self.audioSubsession != subsession) return;
      }
    }
  }
  if (truncated != 0) {
    self.audioBuffer.Reserve(NeededSize(frameSize, truncated));
    self.SetLastError(kRtspNoticeBufferGrown, "ClientAudioDataProc", GrownText(frameSize, truncated));
  }
  transport::FramedSource* source = subsession->readSource();
  if (!source || !self.audioBuffer.Data()) return;
  source->getNextFrame(self.audioBuffer.Data(), self.audioBuffer.Size(), &ClientAudioDataProc, &self,
                       &SourceClosed, &self);
  self.CheckKeepAlive(false);
}

void ZelvoRtspCommandHandler::ClientMetaDataProc(void* clientData, unsigned frameSize, unsigned truncated,
                                                 timeval presentationTime, unsigned, timeval, ext::FrameFlags) {
  auto& self = *static_cast<ZelvoRtspCommandHandler*>(clientData);
  if (!self.metadataSubsession || !self.metadataHandler) return;
  transport::TransportMediaSubsession* const subsession = self.metadataSubsession;
  timeval time = presentationTime;
  self.FrameTime(*subsession, self.metadataFirstFrame, time);
  const std::string& medium = subsession->mediumName();
  // A cut document would break the framing of every element after it.
  if (truncated == 0 && (medium == "metadata" || medium == "application")) {
    self.OnMetadata(self.metadataBuffer.Data(), std::min(self.metadataBuffer.Size(), frameSize), time.tv_sec,
                    time.tv_usec);
    if (self.metadataSubsession != subsession) return;
  }
  if (truncated != 0) {
    self.metadataBuffer.Reserve(NeededSize(frameSize, truncated));
    self.SetLastError(kRtspNoticeBufferGrown, "ClientMetaDataProc", GrownText(frameSize, truncated));
  }
  transport::FramedSource* source = subsession->readSource();
  if (!source || !self.metadataBuffer.Data()) return;
  source->getNextFrame(self.metadataBuffer.Data(), self.metadataBuffer.Size(), &ClientMetaDataProc, &self,
                       &SourceClosed, &self);
}
