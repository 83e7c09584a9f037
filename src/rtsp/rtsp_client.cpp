/*
 * Runs the client side of RTSP over a transport it shares. A send method builds a request with
 * Make and passes it to Submit, which queues it in unsent_ while the connection is closed or
 * writes it at once. Incoming bytes are split into media packets, which go back to the transport,
 * and answers, which OnResponse pairs with the waiting request by CSeq. Session id, describe base
 * and channel numbers learned or handed out on the way shape later requests. Handlers and
 * transport calls may destroy the client, so code that goes on after them holds a liveness handle.
 */
#include "rtsp/rtsp_client.h"

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/liveness.h"
#include "rtsp/base_transport.h"
#include "rtsp/interleave.h"
#include "rtsp/play_info.h"
#include "rtsp/rtsp_headers.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/sdp_media_session.h"
#include "rtsp/task_scheduler.h"
#include "rtsp/text_scan.h"

namespace transport {
namespace {

using tessera::rtsp::ChannelPair;
using tessera::rtsp::HeaderField;
using tessera::rtsp::RtspResponse;

// Applies when a Session header names no timeout of its own.
constexpr unsigned kDefaultSessionTimeout = 60;
constexpr int kStatusUnauthorized = 401;
constexpr char kBackchannelFeature[] = "www.onvif.org/ver20/backchannel";
constexpr char kReplayFeature[] = "onvif-replay";

// One request from the moment it is made until its answer was handed on.
struct Request {
  std::string method;
  std::string url;
  std::vector<HeaderField> headers;
  std::string body;
  TransportRTSPClient::ResponseHandler handler = nullptr;
  tessera::rtsp::Authenticator* authenticator = nullptr;
  // Set before the one resend after a 401, so that a second 401 reaches the handler instead of
  // starting a loop.
  bool authRetried = false;
  bool withSession = false;  // carries the Session header once there is one
  // SETUP: the subsession and the channels asked for; PLAY: the session.
  SdpMediaSubsession* subsession = nullptr;
  // The subsession is a plain pointer and may be destroyed while the request waits, so this is
  // tested before the pointer is used.
  tessera::platform::Liveness::Handle subsessionAlive;
  // Set for SETUP over TCP. Left empty it tells TakeSetupAnswer that the request asked for UDP.
  std::optional<ChannelPair> channels;
  SdpMediaSession* session = nullptr;
  tessera::platform::Liveness::Handle sessionAlive;
};

std::string BaseUrlOf(const ContentStreamUri& uri) {
  std::string url = "rtsp://" + uri.host;
  if (!uri.port.empty() && uri.port != "0") url += ":" + uri.port;
  url += "/" + uri.path;
  return url;
}

// Three decimals whatever the value: 2 becomes "2.000" and 0.5 becomes "0.500".
std::string FormatScale(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
  return text;
}

// A request is held in one place at a time: in unsent_ until there is a connection, in inflight_
// while its answer is awaited, and otherwise in a local variable of the method working on it.
// Moving it between them, rather than copying, keeps an answer from being handed on twice.
class SocketRtspClient final : public TransportRTSPClient, public ConnectionClient {
 public:
  explicit SocketRtspClient(std::shared_ptr<BaseTransport> transport) : transport_(std::move(transport)) {
    baseUrl_ = BaseUrlOf(transport_->settings().uri);
    describeBase_ = baseUrl_;
    if (const auto& options = transport_->settings().options) {
      if (auto agent = options->Find("user_agent")) userAgent_ = std::move(*agent);
      // Any value other than "supported", or no value, turns the back-channel off.
      backchannel_ = options->Find("backchannel_audio") == "supported";
    }
    // The transport now holds a pointer to this object; the destructor takes it back, since the
    // shared transport may live longer.
    transport_->SetConnectionClient(this);
  }

  ~SocketRtspClient() override {
    liveness_.End();
    transport_->SetConnectionClient(nullptr);
  }

  void setBackchannelRequired(bool required) override { backchannel_ = required; }
  bool backchannelRequired() const override { return backchannel_; }
  void setLivePlayRange(const std::string& range) override { livePlayRange_ = range; }

  // This form goes to the base URL without a Session header. The overload taking a session uses
  // that session's control URL and carries its id.
  unsigned sendOptionsCommand(ResponseHandler handler, tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("OPTIONS", baseUrl_, handler, authenticator);
    return Submit(std::move(request));
  }

  unsigned sendDescribeCommand(ResponseHandler handler, tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("DESCRIBE", baseUrl_, handler, authenticator);
    request.headers.push_back({"Accept", "application/sdp"});
    return Submit(std::move(request));
  }

  unsigned sendSetupCommand(TransportMediaSubsession& subsession, ResponseHandler handler, bool /*streamOutgoing*/,
                            bool streamUsingTcp, bool /*forceMulticastOnUnspecified*/, bool /*rateControl*/,
                            tessera::rtsp::Authenticator* authenticator) override {
    auto* concrete = dynamic_cast<SdpMediaSubsession*>(&subsession);
    // 0 means that no request was made, as it does in Submit.
    if (!concrete) return 0;
    Request request = Make("SETUP", concrete->controlUrl(), handler, authenticator);
    // A flag rather than the header itself: Write adds the id it knows at that moment, so a later
    // SETUP joins the session opened by the first one.
    request.withSession = true;
    request.subsession = concrete;
    request.subsessionAlive = concrete->lifetime();
    tessera::rtsp::TransportHeader header;
    // UDP needs client ports on the subsession; without them the request asks for TCP even when
    // UDP was wanted.
    if (!streamUsingTcp && concrete->clientPorts()) {
      header.lower = tessera::rtsp::LowerTransport::kUdp;
      header.clientPort = concrete->clientPorts();
    } else {
      header.lower = tessera::rtsp::LowerTransport::kTcp;
      // RTP takes the first channel and RTCP the one after it: 0-1, then 2-3, up to 254-255. The
      // count stops at 254, so neither number leaves the range of one byte.
      ChannelPair channels{nextChannel_, static_cast<std::uint8_t>(nextChannel_ + 1)};
      if (nextChannel_ <= 253) nextChannel_ = static_cast<std::uint8_t>(nextChannel_ + 2);
      header.interleaved = channels;
      request.channels = channels;
    }
    request.headers.push_back({"Transport", tessera::rtsp::FormatTransportHeader(header)});
    return Submit(std::move(request));
  }

  unsigned sendPlayCommand(TransportMediaSession& session, ResponseHandler handler, const std::string& start,
                           const std::string& end, float scale, float speed, bool rateControl,
                           tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("PLAY", session.controlUrl(), handler, authenticator);
    request.withSession = true;
    if (auto* concrete = dynamic_cast<SdpMediaSession*>(&session)) {
      // Kept so that the answer's start time and RTP-Info reach the subsessions. With another kind
      // of session the request still goes out, and those values are not passed on.
      request.session = concrete;
      request.sessionAlive = concrete->lifetime();
    }
    // A start S with an empty end gives "clock=S-", a range open at its end. Without a start, end
    // is ignored and the live range is sent.
    if (!start.empty())
      request.headers.push_back({"Range", "clock=" + start + "-" + end});
    else
      request.headers.push_back({"Range", livePlayRange_});
    // Scale and Speed of exactly 1 are the normal case and are left out.
    if (scale != 1.0f) request.headers.push_back({"Scale", FormatScale(scale)});
    if (speed != 1.0f) request.headers.push_back({"Speed", FormatScale(speed)});
    if (!rateControl) request.headers.push_back({"Rate-Control", "no"});
    return Submit(std::move(request));
  }

  unsigned sendTeardownCommand(TransportMediaSession& session, ResponseHandler handler,
                               tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("TEARDOWN", session.controlUrl(), handler, authenticator);
    request.withSession = true;
    return Submit(std::move(request));
  }

  unsigned sendGetParameterCommand(TransportMediaSession& session, ResponseHandler handler,
                                   const std::string& parameterName,
                                   tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("GET_PARAMETER", session.controlUrl(), handler, authenticator);
    request.withSession = true;
    // Without a parameter name the request has no body and merely touches the session.
    if (!parameterName.empty()) {
      request.headers.push_back({"Content-Type", "text/parameters"});
      request.body = parameterName + "\r\n";
    }
    return Submit(std::move(request));
  }

  unsigned sendSetParameterCommand(TransportMediaSession& session, ResponseHandler handler,
                                   const std::string& parameterName, const std::string& parameterValue,
                                   tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("SET_PARAMETER", session.controlUrl(), handler, authenticator);
    request.withSession = true;
    if (!parameterName.empty()) {
      request.headers.push_back({"Content-Type", "text/parameters"});
      request.body = parameterName + ": " + parameterValue + "\r\n";
    }
    return Submit(std::move(request));
  }

  unsigned sendOptionsCommand(TransportMediaSession& session, ResponseHandler handler,
                              tessera::rtsp::Authenticator* authenticator) override {
    Request request = Make("OPTIONS", session.controlUrl(), handler, authenticator);
    request.withSession = true;
    return Submit(std::move(request));
  }

  void setUserAgentString(const std::string& userAgent) override { userAgent_ = userAgent; }
  std::size_t PendingRequests() const override { return unsent_.size(); }

  void SendPendingRequests() override {
    if (!transport_->IsOpen()) return;
    const auto alive = liveness_.Watch();
    while (!unsent_.empty() && alive) {
      // Taken off the queue before the write, so a nested call goes on with the next request
      // instead of sending this one again. It keeps the CSeq that Submit returned to the caller.
      auto [cseq, request] = std::move(unsent_.front());
      unsent_.pop_front();
      Write(cseq, request);
    }
  }

  unsigned sessionTimeoutParameter() const override { return sessionTimeout_; }
  const std::string& describeBaseUrl() const override { return describeBase_; }
  void setReplayClient(bool replay) override { replay_ = replay; }
  bool replayClient() const { return replay_; }
  BaseTransport& transport() const override { return *transport_; }

  // Takes bytes as they arrive, cut at any point. If 10 bytes are missing from an item and 1500
  // arrive, 10 are appended and the item is handled, then the other 1490 are read where they lie.
  void incomingDataHandler(std::span<const std::uint8_t> bytes) override {
    const auto alive = liveness_.Watch();
    while (!bytes.empty()) {
      const std::size_t missing = incoming_.ToComplete();
      if (missing == 0) {
        // Read where the bytes lie; only an item they cut off is copied in.
        incoming_.Lend(bytes);
        TakeItems();
        // The lent bytes belong to the caller and are valid for this call, so what remains of them
        // must be kept or dropped before returning.
        if (alive && !incoming_.Keep()) incoming_.Clear();
        return;
      }
      // The item begun in an earlier read is completed first, with no more bytes than it needs.
      const std::size_t take = std::min(missing, bytes.size());
      if (!incoming_.Append(bytes.first(take))) {
        // More than any answer may be: the stream is out of step; start over with what comes next.
        incoming_.Clear();
        return;
      }
      bytes = bytes.subspan(take);
      TakeItems();
      // A handler called from TakeItems may have destroyed the client, and incoming_ with it.
      if (!alive) return;
    }
  }

  // An item cut off by the end of the last connection would swallow the first bytes of the next.
  void ConnectionStarting() override { incoming_.Clear(); }

 private:
  void TakeItems() {
    const auto alive = liveness_.Watch();
    // Tested before each look at incoming_, because handing on the previous item may have ended
    // the client.
    while (alive) {
      auto item = incoming_.Next();
      if (item.kind == tessera::rtsp::RtpDeInterleave::Item::Kind::kNone) break;
      if (item.kind == tessera::rtsp::RtpDeInterleave::Item::Kind::kPacket)
        transport_->DeliverInterleaved(item.channel, item.packet);
      else
        OnResponse(item.response);
    }
  }

  // Fills in what is fixed when the request is made. Session and Authorization are left to Write,
  // as both may change while the request waits.
  Request Make(const char* method, const std::string& url, ResponseHandler handler,
               tessera::rtsp::Authenticator* authenticator) {
    Request request;
    request.method = method;
    request.url = url;
    request.handler = handler;
    request.authenticator = authenticator;
    // A camera describes and sets up its audio back-channel only for a client that requires it.
    const std::string_view name(method);
    if (backchannel_ && (name == "DESCRIBE" || name == "SETUP" || name == "PLAY"))
      request.headers.push_back({"Require", kBackchannelFeature});
    // A camera replays its recordings only to a client that requires the replay feature.
    if (replay_ && (name == "SETUP" || name == "PLAY")) request.headers.push_back({"Require", kReplayFeature});
    return request;
  }

  unsigned Submit(Request request) {
    // Queued and unanswered requests count together against the limit.
    if (unsent_.size() + inflight_.size() >= tessera::rtsp::PendingRequests::kMaxPending) return 0;
    const std::uint32_t cseq = cseqs_.NextCseq();
    if (!transport_->IsOpen()) {
      // Queued before the connection is opened, so the request is already there if
      // SendPendingRequests is called from within OpenConnection.
      unsent_.emplace_back(cseq, std::move(request));
      transport_->OpenConnection();
      return cseq;
    }
    return Write(cseq, request) ? cseq : 0;
  }

  // Writes the request; on success it waits in inflight_ for its answer. The request is left as it
  // was when it could not be written.
  bool Write(std::uint32_t cseq, Request& request) {
    tessera::rtsp::RtspRequest wire;
    wire.method = request.method;
    wire.uri = request.url;
    // A copy: the headers added below go on the wire but not into the request, so a resend after a
    // 401 does not carry an old Authorization along with the new one.
    wire.headers = request.headers;
    wire.body = request.body;
    if (request.withSession && !sessionId_.empty()) wire.headers.push_back({"Session", sessionId_});
    // The value is computed from the method and URL of this request, at the moment of writing.
    if (request.authenticator)
      if (auto value = request.authenticator->Authorization(request.method, request.url))
        wire.headers.push_back({"Authorization", std::move(*value)});
    const auto text = tessera::rtsp::BuildRequest(wire, cseq, userAgent_);
    if (!text) return false;
    // Entered before the bytes leave, so that the answer finds its entry. The last field is the
    // tag by which OnResponse looks in inflight_.
    if (!cseqs_.Add({cseq, request.method, cseq})) return false;
    const auto alive = liveness_.Watch();
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (!transport_->SendBytes(bytes)) {
      // Takes the entry out again, as no answer will come. SendBytes may have ended the client, in
      // which case cseqs_ is gone.
      if (alive) cseqs_.Match(cseq);
      return false;
    }
    // Moved only after a successful send, because the 401 path in OnResponse still needs the
    // request after a failed one.
    inflight_[cseq] = std::move(request);
    return true;
  }

  void OnResponse(const RtspResponse& response) {
    const auto entry = cseqs_.Match(response.cseq);
    if (!entry) return;  // a late answer to a request given up, or to none
    const auto found = inflight_.find(entry->tag);
    if (found == inflight_.end()) return;
    // Out of the map before any handler runs: the handler may submit new requests, and this one no
    // longer counts against the limit.
    Request request = std::move(found->second);
    inflight_.erase(found);

    if (request.authenticator) {
      // One resend, and only if the authenticator accepts the challenge. Otherwise the 401 runs on
      // to the general error path below.
      if (response.status == kStatusUnauthorized && !request.authRetried &&
          request.authenticator->OnUnauthorized(response)) {
        request.authRetried = true;
        // The resend is a new request with a CSeq of its own. If it cannot be written, the request
        // is still whole and its handler gets the 401.
        if (Write(cseqs_.NextCseq(), request)) return;
        Answer(std::move(request), kStatusUnauthorized, response.reason);
        return;
      }
      if (response.status != kStatusUnauthorized) request.authenticator->OnAnswered();
    }

    // Read before the status is judged, so an error answer can also renew the id. A header that
    // does not parse leaves the earlier id and timeout in place.
    if (const std::string* session = response.Find("Session")) {
      if (const auto parsed = tessera::rtsp::ParseSessionHeader(*session)) {
        sessionId_ = parsed->id;
        // "abc;timeout=30" sets 30 seconds, plain "abc" sets 60.
        sessionTimeout_ = parsed->timeoutSeconds.value_or(kDefaultSessionTimeout);
      }
    }
    // Handlers see 0 for any 2xx status, the status itself for others, and -1 for a SETUP answer
    // that cannot be used.
    const bool ok = response.status >= 200 && response.status < 300;
    if (!ok) {
      Answer(std::move(request), response.status, response.reason);
      return;
    }

    std::string text;
    if (request.method == "OPTIONS") {
      if (const std::string* methods = response.Find("Public")) text = *methods;
    } else if (request.method == "DESCRIBE") {
      // Relative control URLs in the description are resolved against this base. Content-Base goes
      // before Content-Location, and the requested URL serves when both are absent.
      if (const std::string* base = response.Find("Content-Base"))
        describeBase_ = *base;
      else if (const std::string* location = response.Find("Content-Location"))
        describeBase_ = *location;
      else
        describeBase_ = request.url;
      text = response.body;
    } else if (request.method == "SETUP") {
      // Done before the handler is told, so the channels or ports are in place when it goes on to
      // the next SETUP or to PLAY.
      if (!TakeSetupAnswer(request, response)) {
        Answer(std::move(request), -1, "SETUP answer without a usable Transport");
        return;
      }
    } else if (request.method == "PLAY") {
      // The subsessions get their start time first, so it is already set when the handler learns
      // that playing began.
      TakePlayAnswer(request, response);
    } else {
      text = response.body;
    }
    Answer(std::move(request), 0, std::move(text));
  }

  bool TakeSetupAnswer(const Request& request, const RtspResponse& response) {
    // With the subsession gone there is nothing to attach, and the answer still counts as a
    // success.
    if (!request.subsession || !request.subsessionAlive) return true;
    std::optional<tessera::rtsp::TransportHeader> header;
    if (const std::string* value = response.Find("Transport")) header = tessera::rtsp::ParseTransportHeader(*value);
    if (request.channels) {
      // The server may pick other channels than the ones asked for.
      const ChannelPair channels = header && header->interleaved ? *header->interleaved : *request.channels;
      // Both channels are announced to the de-interleaver as well as the transport: the first
      // splits their packets out of the stream, the second passes them to the subsession. Asked
      // for 0-1 and answered with 2-3, both use 2-3.
      incoming_.SetChannel(channels.rtp, true);
      incoming_.SetChannel(channels.rtcp, true);
      transport_->AttachChannels(*request.subsession, channels);
      return true;
    }
    // Over UDP an answer without a readable Transport header fails the SETUP. One that merely
    // names no server ports passes, and the transport is not given any.
    if (!header || !header->serverPort) return header.has_value();
    transport_->SetServerPorts(*request.subsession, *header->serverPort);
    return true;
  }

  void TakePlayAnswer(const Request& request, const RtspResponse& response) {
    // The session may have been destroyed between PLAY and its answer.
    if (!request.session || !request.sessionAlive) return;
    const std::string* range = response.Find("Range");
    // Without a Range header playing is taken to start at 0.
    const double start = range ? tessera::rtsp::ParseNptStart(*range) : 0;
    const std::string* info = response.Find("RTP-Info");
    const bool only = request.session->subsessionCount() == 1;
    for (std::size_t i = 0; i < request.session->subsessionCount(); ++i) {
      auto& subsession = request.session->concreteSubsession(i);
      // The RTP-Info entry is looked up by control URL for each subsession; without that header
      // the subsession gets the start time alone.
      subsession.SetPlayInfo(start, info ? tessera::rtsp::RtpInfoTimeFor(*info, subsession.controlUrl(), only) : std::nullopt);
    }
  }

  // Owns the request and the text, and touches no member after the call, so the handler may
  // destroy the client. Callers return straight afterwards for the same reason. A null handler
  // drops the answer.
  void Answer(Request request, int code, std::string text) {
    if (request.handler) request.handler(this, code, std::move(text));
  }

  std::shared_ptr<BaseTransport> transport_;
  std::string userAgent_;
  std::string baseUrl_;
  std::string describeBase_;
  std::string sessionId_;
  // 0 until a Session header has been read.
  unsigned sessionTimeout_ = 0;
  bool replay_ = false;
  bool backchannel_ = false;
  std::string livePlayRange_ = "npt=0.000-";
  std::uint8_t nextChannel_ = 0;
  tessera::rtsp::PendingRequests cseqs_;
  // In the order of submission, which is also the order of sending.
  std::deque<std::pair<std::uint32_t, Request>> unsent_;
  std::map<std::uint32_t, Request> inflight_;
  tessera::rtsp::RtpDeInterleave incoming_;
  tessera::platform::Liveness liveness_;
};

}  // namespace

// The constructor uses the transport at once, so a null one is turned away here with a null
// result.
std::unique_ptr<TransportRTSPClient> TransportRTSPClient::createNew(BasicUsageEnvironment& /*environment*/,
                                                                   std::shared_ptr<BaseTransport> transport,
                                                                   int /*verbosity*/,
                                                                   const std::string& /*applicationName*/) {
  // The client runs on its transport's environment; the application name travels in the options.
  if (!transport) return nullptr;
  return std::make_unique<SocketRtspClient>(std::move(transport));
}

}  // namespace transport
