#pragma once
// The RTSP 1.0 client of one stream: sends OPTIONS, DESCRIBE, SETUP, PLAY, keep-alives and TEARDOWN over
// its transport and hands each answer to the reply handler given with the request. Requests made while
// the transport's connection is not yet open wait as pending requests until the owner sends them. It
// answers a 401 once with the authenticator's Basic or Digest credentials before the handler sees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtsp/authenticator.h"

namespace transport {

class BaseTransport;
class BasicUsageEnvironment;
class TransportMediaSession;
class TransportMediaSubsession;

class TransportRTSPClient {
 public:
  // The client, the RTSP status code (0 for success, a negative or transport code when no answer came)
  // and the answer's text: the body for OPTIONS (the Public methods) and DESCRIBE (the description),
  // the reason phrase of an error. The handler owns the text.
  using ResponseHandler = void (*)(TransportRTSPClient* client, int resultCode, std::string resultText);

  static std::unique_ptr<TransportRTSPClient> createNew(BasicUsageEnvironment& environment,
                                                       std::shared_ptr<BaseTransport> transport, int verbosity,
                                                       const std::string& applicationName);
  // A client may be destroyed from inside one of its own reply handlers.
  virtual ~TransportRTSPClient() = default;

  // Each send answers the request's CSeq, or 0 when it could not be sent or queued. A null handler
  // means the answer is not examined (keep-alives).
  virtual unsigned sendOptionsCommand(ResponseHandler handler, tessera::rtsp::Authenticator* authenticator) = 0;
  virtual unsigned sendDescribeCommand(ResponseHandler handler, tessera::rtsp::Authenticator* authenticator) = 0;
  virtual unsigned sendSetupCommand(TransportMediaSubsession& subsession, ResponseHandler handler,
                                    bool streamOutgoing, bool streamUsingTcp, bool forceMulticastOnUnspecified,
                                    bool rateControl, tessera::rtsp::Authenticator* authenticator = nullptr) = 0;
  // start and end are range texts ("" for none), sent as a clock range when given.
  virtual unsigned sendPlayCommand(TransportMediaSession& session, ResponseHandler handler, const std::string& start,
                                   const std::string& end, float scale, float speed, bool rateControl,
                                   tessera::rtsp::Authenticator* authenticator = nullptr) = 0;
  virtual unsigned sendTeardownCommand(TransportMediaSession& session, ResponseHandler handler,
                                       tessera::rtsp::Authenticator* authenticator = nullptr) = 0;
  virtual unsigned sendGetParameterCommand(TransportMediaSession& session, ResponseHandler handler,
                                           const std::string& parameterName,
                                           tessera::rtsp::Authenticator* authenticator = nullptr) = 0;
  virtual unsigned sendSetParameterCommand(TransportMediaSession& session, ResponseHandler handler,
                                           const std::string& parameterName, const std::string& parameterValue,
                                           tessera::rtsp::Authenticator* authenticator = nullptr) = 0;
  virtual unsigned sendOptionsCommand(TransportMediaSession& session, ResponseHandler handler,
                                      tessera::rtsp::Authenticator* authenticator = nullptr) = 0;

  virtual void setUserAgentString(const std::string& userAgent) = 0;
  // Whether DESCRIBE, SETUP and PLAY require the audio back-channel (from the "backchannel_audio" option
  // at first); a server that does not know the back-channel refuses such requests.
  virtual void setBackchannelRequired(bool required) = 0;
  virtual bool backchannelRequired() const = 0;
  // The Range of a PLAY without a start time: "npt=0.000-" unless set ("npt=now-": a live stream from
  // where it is, without a seek).
  virtual void setLivePlayRange(const std::string& range) = 0;
  // Requests made while the connection was not open.
  virtual std::size_t PendingRequests() const = 0;
  virtual void SendPendingRequests() = 0;
  // Seconds from the server's Session header ("timeout="); 60 when it named none, 0 before SETUP.
  virtual unsigned sessionTimeoutParameter() const = 0;
  // The base URL for the description's controls: Content-Base, else Content-Location, else the URL.
  virtual const std::string& describeBaseUrl() const = 0;
  // Set by the owner when OPTIONS listed GET_PARAMETER.
  bool getParameterSupported = false;
  virtual void setReplayClient(bool replay) = 0;

  virtual BaseTransport& transport() const = 0;
};

}  // namespace transport
