/*
 * Builds the subsessions of a description and runs the receiving side of each. createNew parses
 * the text, and SdpMediaSession makes one subsession per media entry with its resolved control
 * URL. In a subsession, initiate opens ports and creates the source; Register then lets RTP
 * packets through and starts the periodic receiver reports. An RTP packet updates the statistics,
 * gets a presentation time and goes to the source, while RTCP sender reports feed the clock sync
 * that those times prefer. The report timer holds a liveness handle, so it does nothing once the
 * subsession is gone.
 */
#include "rtsp/sdp_media_session.h"

#include <algorithm>
#include <random>

#include "platform/clock.h"
#include "rtsp/text_scan.h"

namespace transport {
namespace {

constexpr char kReportName[] = "tessera";
constexpr std::uint32_t kDefaultVideoClock = 90000;

timeval FromMicros(std::int64_t micros) {
  timeval t{};
  t.tv_sec = static_cast<time_t>(micros / 1'000'000);
  t.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  // Division truncates toward zero, so a negative time needs a borrow to keep tv_usec in 0 to
  // 999999: -1 microsecond becomes -1 second plus 999999.
  if (t.tv_usec < 0) {
    t.tv_usec += 1'000'000;
    --t.tv_sec;
  }
  return t;
}

// A result of 0 means the clock is unknown; PresentationTime then falls back to the arrival time
// of the packet.
std::uint32_t ClockOf(const tessera::rtsp::SdpMedia& media) {
  if (media.clockRate != 0) return media.clockRate;
  return media.medium == "video" ? kDefaultVideoClock : 0;
}

// H.265 units carry decoding order numbers when units may be sent out of decoding order.
bool CarriesDecodingOrderNumbers(const tessera::rtsp::SdpMedia& media) {
  const auto value = media.Fmtp("sprop-max-don-diff");
  if (!value) return false;
  const auto number = tessera::rtsp::ParseDecimal(tessera::rtsp::TrimBlanks(*value));
  return number && *number > 0;
}

}  // namespace

// The later initialisers read media_, not the parameter it was moved from, so media_ must stay
// declared ahead of mediumName_, clockSync_ and stats_.
SdpMediaSubsession::SdpMediaSubsession(BasicUsageEnvironment& environment, std::shared_ptr<BaseTransport> transport,
                                       tessera::rtsp::SdpMedia media, std::string controlUrl)
    : environment_(environment),
      scheduler_(environment.taskScheduler()),
      schedulerLifetime_(scheduler_.lifetime()),
      transport_(std::move(transport)),
      media_(std::move(media)),
      mediumName_(media_.MediumName()),
      controlUrl_(std::move(controlUrl)),
      clockSync_(ClockOf(media_)),
      stats_(ClockOf(media_)) {
  for (const auto& line : media_.lines) {
    savedLines_ += line;
    savedLines_ += "\r\n";
  }
}

SdpMediaSubsession::~SdpMediaSubsession() {
  // Ending the liveness first makes a report task that still fires return at once. The sink goes
  // next, while the transport and this subsession, both handed to it at creation, still exist.
  liveness_.End();
  sink_.reset();
  // The scheduler is held by plain reference and may already be destroyed; the weak pointer tells
  // whether it can still be called.
  if (!schedulerLifetime_.expired()) scheduler_.unscheduleDelayedTask(reportTask_);
  if (transport_) transport_->DetachMedia(*this);
}

std::optional<std::string> SdpMediaSubsession::attrVal_str(std::string_view key) const {
  const auto value = media_.Fmtp(tessera::rtsp::ToLowerAscii(key));
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool SdpMediaSubsession::initiate(int) {
  // The source marks a finished initiate, so a repeated call succeeds without opening new ports.
  if (source_) return true;
  if (!transport_) {
    environment_.setResultMsg("no transport");
    return false;
  }
  // A stream-based transport needs no ports of its own for media, and clientPorts_ stays empty.
  if (!transport_->IsStreamBased()) {
    clientPorts_ = transport_->OpenMediaPorts(*this);
    if (!clientPorts_) return false;  // the transport said why
  }
  const std::string& codec = media_.codecName;
  // The parser upper-cases names from rtpmap, so plain comparison is enough. An empty or unlisted
  // codec gets the SimpleRtpSource at the end of the chain.
  if (codec == "H264") {
    source_ = std::make_unique<H264RtpSource>(scheduler_);
  } else if (codec == "H265") {
    source_ = std::make_unique<H265RtpSource>(scheduler_, CarriesDecodingOrderNumbers(media_));
  } else if (codec == "JPEG") {
    source_ = std::make_unique<JpegRtpSource>(scheduler_);
  } else if (codec == "MP4V-ES") {
    source_ = std::make_unique<Mp4vRtpSource>(scheduler_);
  } else if (codec == "MPEG4-GENERIC") {
    source_ = std::make_unique<AacRtpSource>(
        scheduler_,
        tessera::rtsp::AacPayloadFormat::FromFmtp([this](std::string_view key) { return media_.Fmtp(key); }));
  } else {
    source_ = std::make_unique<SimpleRtpSource>(scheduler_);
  }
  // Back-channel audio gets a sink in addition to the source above. A payload type of -1, meaning
  // none was parsed, is raised to 0 before the cast, which would otherwise turn it into 255.
  if (mediumName_ == "audio_sendonly")
    sink_ = std::make_unique<RtpSink>(scheduler_, *transport_, *this, media_.codecName,
                                      static_cast<std::uint8_t>(std::max(0, media_.payloadType)), media_.channels);
  std::random_device random;
  ownSsrc_ = random();
  return true;
}

void SdpMediaSubsession::Register() {
  // Without a source the call has no effect and can be repeated after initiate; a second call does
  // not start a second timer. A source also implies a transport, because initiate refuses to
  // create one without it.
  if (!source_ || registered_) return;
  registered_ = true;
  const bool post = !transport_->settings().options ||
                    transport_->settings().options->FindBool("post_receiver_reports", true);
  // Turning the option off stops the periodic reports, while packets are still accepted because
  // registered_ is already set.
  if (!post) return;
  const auto alive = liveness_.Watch();
  reportTask_ = scheduler_.scheduleDelayedTask(kReceiverReportIntervalMicros, [this, alive] {
    if (!alive) return;
    // The token is spent once the task runs, so it is cleared before SendReceiverReport stores the
    // next one.
    reportTask_ = 0;
    SendReceiverReport();
  });
}

void SdpMediaSubsession::SendReceiverReport() {
  // Suppression skips the sending but keeps the timer going, so reports resume at the next
  // interval after it is lifted.
  if (!reportsSuppressed_) {
    const auto report = tessera::rtsp::BuildReceiverReport(ownSsrc_, stats_.MakeBlock(), kReportName);
    transport_->SendRtcp(*this, report);
  }
  const auto alive = liveness_.Watch();
  reportTask_ = scheduler_.scheduleDelayedTask(kReceiverReportIntervalMicros, [this, alive] {
    if (!alive) return;
    reportTask_ = 0;
    SendReceiverReport();
  });
}

timeval SdpMediaSubsession::PresentationTime(std::uint32_t rtpTimestamp) {
  if (const auto synced = clockSync_.UnixMicros(rtpTimestamp)) return FromMicros(*synced);
  const std::int64_t now = tessera::platform::WallMs() * 1000;
  const std::uint32_t clock = ClockOf(media_);
  // The first packet ties its timestamp to the local wall clock. With an unknown clock the anchor
  // is renewed for every packet, so each gets its arrival time.
  if (!anchored_ || clock == 0) {
    anchored_ = true;
    anchorMicros_ = now;
    anchorTimestamp_ = rtpTimestamp;
    return FromMicros(now);
  }
  // The signed 32-bit difference survives a timestamp wrap and allows packets older than the
  // anchor. From 0xFFFFFF00 to 0x00000100 it is 512 ticks, which at 90000 Hz adds 5688
  // microseconds.
  const std::int64_t ticks = static_cast<std::int32_t>(rtpTimestamp - anchorTimestamp_);
  return FromMicros(anchorMicros_ + ticks * 1'000'000 / clock);
}

void SdpMediaSubsession::OnRtpPacket(std::span<const std::uint8_t> bytes) {
  if (!registered_ || !source_) return;
  const auto packet = tessera::rtsp::ParseRtpPacket(bytes);
  if (!packet) return;
  // When the transport knows when the bytes were read, that time is used for the statistics, so
  // time spent on earlier packets of the same read does not count as delay.
  const bool read = transport_ && transport_->ReadTime();
  stats_.OnPacket(packet->ssrc, packet->sequence, packet->timestamp,
                  read ? *transport_->ReadTime() : tessera::platform::SteadyNow());
  // The first packet is never reported as following a loss, since there is no expected number yet.
  // The cast below makes 0 follow 65535.
  const bool lost = sequenceSeen_ && packet->sequence != nextSequence_;
  sequenceSeen_ = true;
  nextSequence_ = static_cast<std::uint16_t>(packet->sequence + 1);
  source_->OnPacket(*packet, PresentationTime(packet->timestamp), lost);
}

void SdpMediaSubsession::OnRtcpPacket(std::span<const std::uint8_t> bytes) {
  const auto compound = tessera::rtsp::ParseRtcp(bytes);
  if (!compound || !compound->senderReport) return;
  clockSync_.OnSenderReport(*compound->senderReport);
  stats_.OnSenderReport(*compound->senderReport);
}

// An injected report takes the same path as one from the network, so it also synchronises the
// clock.
void SdpMediaSubsession::injectReport(const std::uint8_t* packet, unsigned size) {
  if (packet) OnRtcpPacket(std::span<const std::uint8_t>(packet, size));
}

void SdpMediaSubsession::SetPlayInfo(double nptStart, std::optional<std::uint32_t> rtpTime) {
  nptStart_ = nptStart;
  playRtpTime_ = rtpTime;
}

double SdpMediaSubsession::getNormalPlayTime(const timeval& presentationTime) const {
  // The result is 0 until PLAY has given an RTP time and a sender report has made it convertible.
  // With a start of 10 s and a frame 2.5 s of sender time after that RTP time, the result is 12.5.
  if (!playRtpTime_) return 0;
  const auto start = clockSync_.UnixMicros(*playRtpTime_);
  if (!start) return 0;
  const std::int64_t micros = static_cast<std::int64_t>(presentationTime.tv_sec) * 1'000'000 + presentationTime.tv_usec;
  return nptStart_ + static_cast<double>(micros - *start) / 1e6;
}

SdpMediaSession::SdpMediaSession(BasicUsageEnvironment& environment, std::shared_ptr<BaseTransport> transport,
                                 tessera::rtsp::SdpSession description, std::string_view baseUrl)
    : range_(description.range) {
  // Media controls are joined to this base and not to controlUrl_, so a relative session control
  // does not become part of their URLs.
  const std::string base = tessera::rtsp::SessionBase(description, baseUrl);
  controlUrl_ = tessera::rtsp::ResolveControl(base, description.control);
  for (auto& media : description.media) {
    // The control has to be resolved before the entry is moved into its subsession. The transport
    // is passed as a copy of the shared pointer, so the subsessions share it.
    std::string control = tessera::rtsp::ResolveControl(base, media.control);
    subsessions_.push_back(
        std::make_unique<SdpMediaSubsession>(environment, transport, std::move(media), std::move(control)));
  }
}

std::unique_ptr<TransportMediaSession> TransportMediaSession::createNew(BasicUsageEnvironment& environment,
                                                                        std::shared_ptr<BaseTransport> transport,
                                                                        std::string_view sdpText,
                                                                        std::string_view baseUrl) {
  auto description = tessera::rtsp::ParseSdp(sdpText);
  // The caller gets a null pointer and finds the reason in the environment's result message.
  if (!description) {
    environment.setResultMsg("not a session description");
    return nullptr;
  }
  return std::make_unique<SdpMediaSession>(environment, std::move(transport), std::move(*description), baseUrl);
}

}  // namespace transport
