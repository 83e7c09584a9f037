/*
 * Declares the object that joins one media entry to a transport, a packet source and a report
 * timer, and the session that owns a list of such objects. initiate has to succeed before Register
 * takes effect, and RTP packets are dropped until then. Both classes own a liveness whose handles
 * tell other code when the object is gone.
 */
#pragma once
// The session and subsessions built from a parsed description. A subsession receives its packets from
// the transport (PacketSink), times them (local arrival until the first sender report, the sender's
// clock after it), feeds its source and sends receiver reports. The client reaches these concrete types
// to fill in what SETUP and PLAY answered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/liveness.h"
#include "rtsp/base_transport.h"
#include "rtsp/media_session.h"
#include "rtsp/rtcp.h"
#include "rtsp/rtp_sink.h"
#include "rtsp/rtp_source.h"
#include "rtsp/sdp.h"

namespace transport {

// The RTCP interface is a private base, so outside code reaches it through rtcpInstance() and
// cannot call the report methods on the concrete type.
class SdpMediaSubsession final : public TransportMediaSubsession, public PacketSink, private TransportRTCPInstance {
 public:
  static constexpr std::int64_t kReceiverReportIntervalMicros = 5'000'000;

  SdpMediaSubsession(BasicUsageEnvironment& environment, std::shared_ptr<BaseTransport> transport,
                     tessera::rtsp::SdpMedia media, std::string controlUrl);
  ~SdpMediaSubsession() override;

  const std::string& mediumName() const override { return mediumName_; }
  const std::string& codecName() const override { return media_.codecName; }
  unsigned numChannels() const override { return media_.channels; }
  // This is the rate as parsed and may be 0, even where the timing code assumes a default for
  // video.
  unsigned rtpTimestampFrequency() const override { return media_.clockRate; }
  std::optional<std::string> attrVal_str(std::string_view key) const override;
  std::optional<std::string> fmtp_config() const override { return attrVal_str("config"); }
  const std::string& savedSDPLines() const override { return savedLines_; }
  const std::string& controlUrl() const override { return controlUrl_; }
  // The argument is ignored.
  bool initiate(int useSpecialRtpOffset = -1) override;
  void Register() override;
  FramedSource* readSource() override { return source_.get(); }
  // Null until initiate has created the source.
  TransportRTCPInstance* rtcpInstance() override { return source_ ? this : nullptr; }
  MediaSink* sink() override { return sink_.get(); }
  bool hasBeenSynchronizedUsingRtcp() const override { return clockSync_.Synchronized(); }
  double getNormalPlayTime(const timeval& presentationTime) const override;
  void setMetadataFlag(bool on) override { metadata_ = on; }
  bool metadataFlag() const { return metadata_; }

  void OnRtpPacket(std::span<const std::uint8_t> packet) override;
  void OnRtcpPacket(std::span<const std::uint8_t> packet) override;

  // What SETUP needs and what its answer and PLAY's answer tell.
  const std::optional<tessera::rtsp::PortPair>& clientPorts() const { return clientPorts_; }
  // Without an rtpTime, getNormalPlayTime returns 0 whatever the start is.
  void SetPlayInfo(double nptStart, std::optional<std::uint32_t> rtpTime);
  tessera::platform::Liveness::Handle lifetime() const { return liveness_.Watch(); }

 private:
  void setReceiverReportsSuppressed(bool suppressed) override { reportsSuppressed_ = suppressed; }
  void injectReport(const std::uint8_t* packet, unsigned size) override;
  void SendReceiverReport();
  timeval PresentationTime(std::uint32_t rtpTimestamp);

  BasicUsageEnvironment& environment_;
  FdSetTaskScheduler& scheduler_;
  // Lets the destructor find out whether scheduler_ still refers to a living scheduler; it does
  // not keep the scheduler alive.
  std::weak_ptr<const void> schedulerLifetime_;
  // Shared with the session's other subsessions; holding it keeps the transport alive until the
  // last of them is gone.
  std::shared_ptr<BaseTransport> transport_;
  // Must stay ahead of mediumName_, clockSync_ and stats_, which are initialised from it.
  tessera::rtsp::SdpMedia media_;
  std::string mediumName_;
  std::string controlUrl_;
  std::string savedLines_;
  // Doubles as the sign that initiate has succeeded.
  std::unique_ptr<RtpSource> source_;
  std::unique_ptr<RtpSink> sink_;
  std::optional<tessera::rtsp::PortPair> clientPorts_;
  bool registered_ = false;
  bool metadata_ = false;
  bool reportsSuppressed_ = false;
  std::uint32_t ownSsrc_ = 0;
  tessera::rtsp::RtcpClockSync clockSync_;
  tessera::rtsp::RtpReceiverStats stats_;
  // The anchor pairs one RTP timestamp with a local wall-clock time in microseconds.
  // PresentationTime counts from it while no sender report has arrived.
  bool anchored_ = false;
  std::int64_t anchorMicros_ = 0;
  std::uint32_t anchorTimestamp_ = 0;
  bool sequenceSeen_ = false;
  // The sequence number that continues the stream without a gap; meaningful once sequenceSeen_ is
  // set.
  std::uint16_t nextSequence_ = 0;
  double nptStart_ = 0;
  std::optional<std::uint32_t> playRtpTime_;
  // 0 means that no report is scheduled.
  FdSetTaskScheduler::TaskToken reportTask_ = 0;
  tessera::platform::Liveness liveness_;
};

class SdpMediaSession final : public TransportMediaSession {
 public:
  SdpMediaSession(BasicUsageEnvironment& environment, std::shared_ptr<BaseTransport> transport,
                  tessera::rtsp::SdpSession description, std::string_view baseUrl);
  bool hasSubsessions() const override { return !subsessions_.empty(); }
  std::size_t subsessionCount() const override { return subsessions_.size(); }
  // at() checks the index and throws std::out_of_range when it is not below subsessionCount().
  TransportMediaSubsession& subsession(std::size_t index) override { return *subsessions_.at(index); }
  SdpMediaSubsession& concreteSubsession(std::size_t index) { return *subsessions_.at(index); }
  const std::string& controlUrl() const override { return controlUrl_; }
  const std::string& range() const { return range_; }
  tessera::platform::Liveness::Handle lifetime() const { return liveness_.Watch(); }
  // Handles report the session as gone before the members, and with them the subsessions, are
  // destroyed.
  ~SdpMediaSession() override { liveness_.End(); }

 private:
  std::vector<std::unique_ptr<SdpMediaSubsession>> subsessions_;
  std::string controlUrl_;
  std::string range_;
  tessera::platform::Liveness liveness_;
};

}  // namespace transport
