#include "context/rtsp_stream.h"

#include <fmt/format.h>

#include "context/context.h"
#include "context/primary_context.h"
#include "host/host_log.h"
#include "host/host_send.h"
#include "rtsp/framed_source.h"
#include "rtsp/h264_depacketizer.h"
#include "rtsp/media_session.h"
#include "util/strings.h"

namespace tessera::context {
namespace {

constexpr uint32_t kJpegSubtype = 8;
constexpr uint32_t kH26xSubtype = 64;
constexpr uint32_t kAudioSubtype = 128;
constexpr uint8_t kMotionFlag = 0x80;
constexpr uint8_t kActionFlag = 0x40;
constexpr int kServiceUnavailable = 503;
constexpr uint8_t kConnected = 1;

}  // namespace

uint32_t VideoSubtype(MediaCodecId codec) {
  switch (codec) {
    case kCodecJpeg:
      return kJpegSubtype;
    case kCodecH264:
    case kCodecH265:
      return kH26xSubtype;
    default:
      return 0;
  }
}

uint8_t VideoFlags(bool motion, bool actionsRunning) {
  return static_cast<uint8_t>((motion ? kMotionFlag : 0) | (actionsRunning ? kActionFlag : 0));
}

CRtspStream::CRtspStream(uint32_t deviceNumber, int inputNumber, int streamNumber)
    : ZelvoRtspCommandHandler(deviceNumber, static_cast<uint32_t>(inputNumber), static_cast<uint32_t>(streamNumber),
                              this) {
  // OnVideoFrame hands the host each frame where the packet handler assembled it.
  lendVideoFrames = true;
  // A frame needs nothing of the device: it goes to the host from the read that completed it.
  PassOnlyForNews();
}

void CRtspStream::Open(Context& owner, const StreamOpenRequest& request) {
  openedByStream = true;
  // An address that does not parse leaves the parts as they were: clear them first, so that a camera's
  // unusable URI fails to open instead of opening the last session's address again.
  uri.Clear();
  uri.Parse(request.uri);
  uri.embedPort = request.embedPort;
  uri.scheme = "rtsp";
  uri.user = request.user;
  uri.password = request.password;
  if (context == nullptr) context = &owner;
  if (request.port > 0) uri.tunnelPort = static_cast<uint16_t>(request.port);
  uri.transportType = OpenedTransportType(request);
  uri.explicitTransport = false;
  applicationName = "vrel";
  http10 = request.http10;
  if (!context->IgnoredMetadataElements().empty()) metadataSubsessionFlag = true;
  if (context->UsesServerTimestamps()) serverTimestamps = true;
  audioEnabled = context->StreamAcceptsAudio();
  if (!context->HasAudioSource()) audioSkipped = true;
  if (context->GetStreamNumber() > 0) audioSkipped = metadataSkipped = true;
  if (context->IsBackchannelAudioEnabled()) backchannelSupported = backchannelEnabled = true;
  keepAliveMode = static_cast<RtspKeepAliveMode>(context->GetKeepAliveMode());
  if (request.secure) {
    uri.explicitTransport = true;
    verifyTls = request.verifyTls;
  }
  closing = false;
  // ToString leaves the credentials out, also when the camera wrote them into its URI.
  uri.embedCredentials = false;
  host::LogText(host::kLog25, fmt::format("Opening {}. RTSP Uri path: {}", context->DisplayName(), uri.ToString()));
  Connect();
}

void CRtspStream::Close(std::function<void(int code, const std::string& text)> done) {
  closing = true;
  Teardown(std::move(done));
}

bool CRtspStream::CollectChanges() {
  bool result = false;
  if (lastError.code != 0) {
    const RtspLastError last = std::move(lastError);
    lastError.Clear();
    if (context != nullptr) {
      host::LogText(host::kLog25,
                    fmt::format("{}: [{}] {}.", context->DisplayName(), last.code, util::Trim(last.text)));
    }
  }
  if (TakeEndlessFragmentsNotice() && context != nullptr) {
    host::LogText(host::kLog50, fmt::format("{}: H.264 fragments never end: a picture's unit passed {} bytes and "
                                            "was dropped.",
                                            context->DisplayName(), tessera::rtsp::H264Depacketizer::kMaxNalBytes));
  }
  if (TakeSetupComplete() && mode == "Pelco Optera") {
    const std::string value = GetSdpAttribute("video", "a=x-pelco-video-layout");
    if (value != params) {
      params = value;
      result = true;
    }
  }
  return result;
}

CRtspStream::~CRtspStream() {
  // The context owns this stream and is being taken apart around it.
  context = nullptr;
  CloseSession();
}

void CRtspStream::SendBackchannelAudio(const void* data, uint32_t length) {
  ZelvoRtspCommandHandler::SendBackchannelAudio(static_cast<const std::uint8_t*>(data), length);
}

void CRtspStream::OnVideoFrame(int length, std::uint8_t frameType, MediaCodecId codec, int, std::uint32_t,
                               std::int64_t seconds, std::int64_t microseconds) {
  if (closing || context == nullptr || length <= 0) return;
  const uint8_t flags = VideoFlags(context->MotionState(), context->ActionsRunning());
  host::SendVideoFrame(VideoFrameData(), static_cast<uint32_t>(length), context->GetChannelId(),
                       static_cast<uint64_t>(seconds), static_cast<uint16_t>(microseconds / 1000), VideoSubtype(codec),
                       frameType, flags, 0, nullptr);
  context->ReconnectMonitor().OnData();
  // Asked of the device only while the status would change.
  if (context->ConnectionStatus() != kConnected && context->DeviceEnabled()) context->SetConnectionStatus(kConnected);
}

void CRtspStream::OnAudioFrame(int length, MediaCodecId, std::int64_t seconds, std::int64_t microseconds) {
  if (closing || context == nullptr || length <= 0 || !context->IsPrimary()) return;
  auto& primary = static_cast<PrimaryContext&>(*context);
  if (!primary.IsAudioInEnabled()) return;
  primary.NoteAudioSampleSize(length);
  host::SendAudioFrame(audioBuffer.Data(), static_cast<uint32_t>(length), primary.GetAudioChannelId(),
                       static_cast<uint64_t>(seconds), static_cast<uint16_t>(microseconds / 1000), kAudioSubtype);
}

void CRtspStream::OnMetadata(const std::uint8_t* data, std::uint32_t length, std::int64_t seconds,
                             std::int64_t microseconds) {
  if (closing || context == nullptr) return;
  // The marker of the packet that completed the unit ends a document.
  transport::FramedSource* source = metadataSubsession != nullptr ? metadataSubsession->readSource() : nullptr;
  const bool end = source == nullptr || source->curPacketMarkerBit();
  context->FeedMetadata(data, length, seconds, microseconds, end);
}

void CRtspStream::OnError(int code, const std::string& text) {
  if (code <= 0 || context == nullptr) return;
  host::LogText(host::kLog25, fmt::format("{}: Transport error {} - {}.", context->DisplayName(), code, text));
  if (code == kServiceUnavailable) context->OnError(code, text);
}

void CRtspStream::OnTransportSelected(std::uint32_t id, std::uint32_t transportType) {
  if (context != nullptr) context->OnTransportSelected(id, transportType);
}

}  // namespace tessera::context
