// The set-up half of the RTSP client session: which subsessions of the description are taken, one SETUP
// for each, and arming their sources once the last SETUP was answered.

#include <string>

#include "media/rtsp_command_handler.h"
#include "rtsp/base_transport.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_client.h"

namespace {

// Walks the session description one subsession at a time. HandleRtspSetupState resumes from a
// member iterator, prepares the next track it can use, sends its SETUP and returns, so each
// further call deals with a later track. A Prepare method that succeeds leaves its subsession
// pointer set and one that fails clears it, and FinishSetup goes by these pointers when the
// iterator runs out. It starts the first read on each source, after which the data callbacks keep
// the reads going, and calls StartPlay last.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
// A starting size only. When a unit is cut, ClientAudioDataProc drops it and reserves frameSize +
// truncated for the next one: 1024 bytes read and 376 lost make it 1400.
constexpr std::uint32_t kAudioReserve = 1024;
constexpr std::uint32_t kMetadataReserve = 8192;
constexpr int kNoSpecialRtpOffset = -1;
// Non-zero and outside 2001 to 2004, so IsRtspErrorCode counts it as an error, unlike the
// kRtspNoticeSetup notice PrepareVideo records.
constexpr int kAfterSetupFailed = -1;
// The host's back-channel audio: G.711 at 8,000 bytes a second, each frame stamped when it is sent.
constexpr transport::BackchannelAudioParams kBackchannelParams{1, 1000, 8000};

// ClientMetaDataProc tests for the same two names. A medium added only here would be set up and
// read, but its units would never reach OnMetadata.
bool IsMetadataMedium(const std::string& medium) { return medium == "metadata" || medium == "application"; }

}  // namespace

void ZelvoRtspCommandHandler::HandleRtspSetupState() {
  if (!client || !subsessionIterator) return;
  // With video, audio and a second video track, the first call sends SETUP for the video and the
  // second for the audio. The third passes over the second video, as videoChosen is set, finds no
  // more and goes to FinishSetup.
  while (transport::TransportMediaSubsession* subsession = subsessionIterator->next()) {
    if (!AcceptSubsession(*subsession)) continue;
    const std::string& medium = subsession->mediumName();
    bool ready = false;
    if (medium == "video" && !videoChosen) {
      ready = PrepareVideo(*subsession);
    } else if (medium == "audio" && audioEnabled && !audioChosen) {
      if (audioSkipped) continue;
      ready = PrepareAudio(*subsession);
    } else if (IsMetadataMedium(medium) && !metadataChosen) {
      if (metadataSkipped) continue;
      ready = PrepareMetadata(*subsession);
    } else if (medium == "audio_sendonly" && backchannelEnabled && backchannelSupported && !backchannelChosen) {
      ready = PrepareBackchannel(*subsession);
    } else {
      continue;
    }
    // A track that could not be prepared costs no request; the walk goes straight on to the next
    // subsession.
    if (!ready) continue;
    SendSetup(*subsession);
    return;
  }
  FinishSetup();
}

void ZelvoRtspCommandHandler::SendSetup(transport::TransportMediaSubsession& subsession) {
  const bool streamBased = transport && transport->IsStreamBased();
  // Every request carries the session's credentials: a camera that asked for them once asks on each request.
  setupPending = &subsession;
  client->sendSetupCommand(subsession, &SetupReply, false, streamBased, false, rateControl == 1, authenticator.get());
  // The state table lets SetupSent follow itself, which the second and later tracks rely on.
  EnterState(RtspSessionState::SetupSent);
}

// A subsession is asked for only once it can be received: it has its packet handler, its buffer has
// storage and it was initiated. Otherwise the camera would send a track that no one reads.
bool ZelvoRtspCommandHandler::PrepareVideo(transport::TransportMediaSubsession& subsession) {
  // Set before any step that can fail, so a failed video track is not replaced by a later one in
  // the description.
  videoChosen = true;
  // ClientAudioDataProc holds audio back until this turns true, so a new video track has to start
  // with it cleared.
  pictureDelivered = false;
  videoSubsession = &subsession;
  videoHandler = CreatePacketHandler(subsession);
  // The handler is chosen by codec name alone, so a video medium that names an audio codec gets a
  // handler that fails this cast. A null handler fails it too.
  auto* video = dynamic_cast<VideoMediaSessionPacketHandler*>(videoHandler.get());
  if (!video) {
    videoHandler.reset();
    videoSubsession = nullptr;
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "No packet handler for Video codec " + subsession.codecName());
    return false;
  }
  video->SetCodecName(subsession.codecName());
  int width = ExpectedVideoWidth();
  int height = ExpectedVideoHeight();
  // One unusable dimension replaces both: 1280x0 becomes 1920x1080, not 1280x1080.
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  videoBufferSize = video->BufferSizeFor(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  SetLastError(kRtspNoticeSetup, "HandleRtspSetupState",
               "Using " + std::to_string(width) + "x" + std::to_string(height) +
                   ", Video buffer initial size set to " + std::to_string(videoBufferSize));
  std::uint32_t granted = 0;
  // Storage is obtained before the SETUP so that a shortage stops the track here. The pointer is
  // not kept: FinishSetup asks again with the same videoBufferSize.
  if (videoBuffer.GetBuffer(videoBufferSize, granted) == nullptr || granted == 0) {
    videoSubsession = nullptr;
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "No storage for the Video buffer");
    return false;
  }
  if (!subsession.initiate(kNoSpecialRtpOffset)) {
    videoSubsession = nullptr;
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "Failed to initialize Video Subsession");
    return false;
  }
  return true;
}

bool ZelvoRtspCommandHandler::PrepareAudio(transport::TransportMediaSubsession& subsession) {
  audioChosen = true;
  audioSubsession = &subsession;
  if (audioBuffer.Reserve(kAudioReserve) == nullptr) {
    // FinishSetup and ClientAudioDataProc take a non-null pointer as a track in use, so each
    // failing path has to clear it.
    audioSubsession = nullptr;
    return false;
  }
  audioHandler = CreatePacketHandler(subsession);
  if (!audioHandler) {
    audioSubsession = nullptr;
    return false;
  }
  audioHandler->SetCodecName(subsession.codecName());
  if (auto* audio = dynamic_cast<AudioMediaSessionPacketHandler*>(audioHandler.get())) {
    audio->channelCount = subsession.numChannels();
    // The flag is raised only when the described rate differs from the one the handler already
    // holds; an equal rate leaves it as it was.
    if (subsession.rtpTimestampFrequency() != audio->sampleRate) {
      audio->sampleRate = subsession.rtpTimestampFrequency();
      audio->formatChanged = true;
    }
  }
  if (!subsession.initiate(kNoSpecialRtpOffset)) {
    audioSkipped = true;
    audioSubsession = nullptr;
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "Failed to initialize Audio Subsession");
    return false;
  }
  return true;
}

bool ZelvoRtspCommandHandler::PrepareMetadata(transport::TransportMediaSubsession& subsession) {
  metadataChosen = true;
  metadataSubsession = &subsession;
  subsession.setMetadataFlag(metadataSubsessionFlag);
  if (metadataBuffer.Reserve(kMetadataReserve) == nullptr) {
    metadataSubsession = nullptr;
    return false;
  }
  metadataHandler = CreatePacketHandler(subsession);
  if (!metadataHandler) {
    metadataSubsession = nullptr;
    return false;
  }
  metadataHandler->SetCodecName(subsession.codecName());
  if (!subsession.initiate(kNoSpecialRtpOffset)) {
    metadataSkipped = true;
    metadataSubsession = nullptr;
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "Failed to initialize MetaData Subsession");
    return false;
  }
  return true;
}

bool ZelvoRtspCommandHandler::PrepareBackchannel(transport::TransportMediaSubsession& subsession) {
  backchannelSource = transport::BackchannelAudioSource::createNew(*environment, kBackchannelParams);
  backchannelSubsession = &subsession;
  backchannelChosen = true;
  // The sink is checked here because FinishSetup calls startPlaying through it without a test of
  // its own.
  if (!subsession.initiate(kNoSpecialRtpOffset) || subsession.sink() == nullptr) {
    // No one would read the host's audio: it is not queued at all.
    DropBackchannel();
    SetLastError(kAfterSetupFailed, "RTSP AFTER SETUP", "Failed to initialize BackChannel Audio Subsession");
    return false;
  }
  return true;
}

void ZelvoRtspCommandHandler::DropBackchannel() {
  backchannelSubsession = nullptr;
  backchannelSource.reset();
}

// Also runs when no track was prepared: the blocks are passed over, and setupComplete and
// StartPlay still follow.
void ZelvoRtspCommandHandler::FinishSetup() {
  if (videoSubsession) {
    std::uint32_t granted = 0;
    std::uint8_t* storage = videoBuffer.GetBuffer(videoBufferSize, granted);
    if (auto* rtcp = videoSubsession->rtcpInstance()) rtcp->setReceiverReportsSuppressed(receiverReportsOff);
    transport::FramedSource* source = videoSubsession->readSource();
    if (storage && granted != 0 && source) {
      // The extension callback and the unit room are set before getNextFrame, so that they are in
      // place for the very first unit.
      if (headerExtensionsWanted) source->setExtensionDataFunc(&ExtensionProc, this);
      source->setUnitRoom(&videoUnitRoom);
      videoSubsession->Register();
      // The read is bounded by granted, the size the buffer reported for this storage, not by the
      // size asked for. ClientDataProc arms only the reads after this one; without it the video
      // would never start.
      source->getNextFrame(storage, granted, &ClientDataProc, this, &SourceClosed, this);
    }
  }
  if (audioSubsession) {
    if (auto* rtcp = audioSubsession->rtcpInstance()) rtcp->setReceiverReportsSuppressed(receiverReportsOff);
    transport::FramedSource* source = audioSubsession->readSource();
    if (source && audioBuffer.Data()) {
      audioSubsession->Register();
      source->getNextFrame(audioBuffer.Data(), audioBuffer.Size(), &ClientAudioDataProc, this, &SourceClosed, this);
    }
  }
  if (metadataSubsession) {
    if (auto* rtcp = metadataSubsession->rtcpInstance()) rtcp->setReceiverReportsSuppressed(receiverReportsOff);
    transport::FramedSource* source = metadataSubsession->readSource();
    if (source && metadataBuffer.Data()) {
      metadataSubsession->Register();
      source->getNextFrame(metadataBuffer.Data(), metadataBuffer.Size(), &ClientMetaDataProc, this, &SourceClosed,
                           this);
    }
  }
  if (backchannelSubsession && backchannelSource) {
    backchannelSubsession->Register();
    // The sink gets the source by reference while the session keeps owning it through
    // backchannelSource, so the source must not be released while the sink still plays it.
    backchannelSubsession->sink()->startPlaying(*backchannelSource, &OnBackchannelEnded, this);
  }
  setupComplete = true;
  MarkOwner();
  StartPlay();
}

// Static, so the library can call it; clientData is the session that FinishSetup passed. Without a
// session the length goes back unchanged.
unsigned ZelvoRtspCommandHandler::ExtensionProc(void* clientData, std::uint8_t* data, unsigned length,
                                                std::uint16_t profileValue) {
  auto* handler = static_cast<ZelvoRtspCommandHandler*>(clientData);
  return handler ? handler->FilterHeaderExtension(data, length, profileValue) : length;
}

// Nothing is reported or changed when a source closes. Reads are armed again only by the data
// callbacks, so that track simply gets no more of them.
void ZelvoRtspCommandHandler::SourceClosed(void*) {}

void ZelvoRtspCommandHandler::OnBackchannelEnded(void* clientData) {
  auto* handler = static_cast<ZelvoRtspCommandHandler*>(clientData);
  if (!handler) return;
  // Host audio that arrives from now on has nowhere to go.
  if (handler->backchannelSource) handler->backchannelSource->End();
  handler->OnTransportError(0, "Audio out ended");
}
