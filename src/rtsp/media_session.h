#pragma once
// A parsed session description and its media subsessions, as DESCRIBE returned them: which media the
// camera offers, how each is set up, and, once set up and registered, the source its units come out of.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/time.h>

#include "rtsp/framed_source.h"

namespace transport {

class BaseTransport;
class BasicUsageEnvironment;
class TransportMediaSession;

// The RTCP side of one subsession: sender-report clock sync, receiver reports, packets a tunnel hands in.
class TransportRTCPInstance {
 public:
  virtual ~TransportRTCPInstance() = default;
  virtual void setReceiverReportsSuppressed(bool suppressed) = 0;
  // An RTCP packet that arrived outside the transport's own sockets (the HTTP tunnel).
  virtual void injectReport(const std::uint8_t* packet, unsigned size) = 0;
};

class TransportMediaSubsession {
 public:
  virtual ~TransportMediaSubsession() = default;

  // "video", "audio", "audio_sendonly" (an audio line the camera only receives), "metadata", "application".
  virtual const std::string& mediumName() const = 0;
  virtual const std::string& codecName() const = 0;  // upper-cased
  virtual unsigned numChannels() const = 0;
  virtual unsigned rtpTimestampFrequency() const = 0;
  // A format parameter ("sprop-parameter-sets", "sprop-vps", ...), nothing when absent.
  virtual std::optional<std::string> attrVal_str(std::string_view key) const = 0;
  virtual std::optional<std::string> fmtp_config() const = 0;
  // The subsession's lines of the session description, separated by CR LF.
  virtual const std::string& savedSDPLines() const = 0;
  // The control URL, resolved against the session's base.
  virtual const std::string& controlUrl() const = 0;

  // Prepares the receiving side (the source, and the UDP sockets on a UDP transport). False on failure,
  // with the reason in the environment's result text.
  virtual bool initiate(int useSpecialRtpOffset = -1) = 0;
  // Joins an initiated subsession to its transport, so that its packets start reaching the source.
  virtual void Register() = 0;

  // Nothing before initiate.
  virtual FramedSource* readSource() = 0;
  virtual TransportRTCPInstance* rtcpInstance() = 0;
  // The back-channel's sink; nothing unless the subsession is "audio_sendonly" and initiated.
  virtual MediaSink* sink() = 0;

  // The presentation times come from the sender's reports.
  virtual bool hasBeenSynchronizedUsingRtcp() const = 0;
  // Seconds into the stream of a presentation time, from the PLAY answer's range and RTP-Info; 0 when
  // unknown.
  virtual double getNormalPlayTime(const timeval& presentationTime) const = 0;
  // Marks the subsession as carrying ONVIF metadata documents.
  virtual void setMetadataFlag(bool on) = 0;
};

class TransportMediaSession {
 public:
  // Nothing when the text is not a session description; a description without media gives a session
  // without subsessions.
  static std::unique_ptr<TransportMediaSession> createNew(BasicUsageEnvironment& environment,
                                                         std::shared_ptr<BaseTransport> transport,
                                                         std::string_view sdpText, std::string_view baseUrl);
  virtual ~TransportMediaSession() = default;
  virtual bool hasSubsessions() const = 0;
  virtual std::size_t subsessionCount() const = 0;
  virtual TransportMediaSubsession& subsession(std::size_t index) = 0;
  // The session-level control URL for PLAY and TEARDOWN (the base when the description gives none).
  virtual const std::string& controlUrl() const = 0;
};

// Walks a session's subsessions in the order of the description.
class MediaSubsessionIterator {
 public:
  explicit MediaSubsessionIterator(TransportMediaSession& session) : session_(session) {}
  TransportMediaSubsession* next() {
    return index_ < session_.subsessionCount() ? &session_.subsession(index_++) : nullptr;
  }
  void reset() { index_ = 0; }

 private:
  TransportMediaSession& session_;
  std::size_t index_ = 0;
};

}  // namespace transport
