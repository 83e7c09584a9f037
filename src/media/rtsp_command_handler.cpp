#include "media/rtsp_command_handler.h"

#include <cerrno>
#include <charconv>
#include <utility>

#include "media/rtsp_client_registry.h"
#include "media/rtsp_transport_choice.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "rtsp/authenticator.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_client.h"
#include "rtsp/sdp.h"
#include "rtsp/task_scheduler.h"
#include "rtsp/transport_options.h"
#include "util/iso_time.h"

namespace {

using transport::ETransportType;

constexpr const char* kBaseOptions = "IP=V4,Protocol=tcp,RBuffSize=50000";
constexpr const char* kFallbackPort = "554";
constexpr int kServiceUnavailable = 503;
constexpr int kOptionNotSupported = 551;

// The answers by which servers refuse a request that requires the back-channel.
bool RefusesTheBackchannel(int code) { return code == kOptionNotSupported || code == kServiceUnavailable; }

std::string BackchannelRefusedText(const std::string& reason) {
  return "The camera refused the audio back-channel" + (reason.empty() ? std::string() : " (" + reason + ")") +
         "; streaming without it";
}

ZelvoRtspCommandHandler::SystemTime SystemNow() {
  return ZelvoRtspCommandHandler::SystemTime(std::chrono::milliseconds(tessera::platform::WallMs()));
}

std::int64_t WallSeconds() { return tessera::platform::WallMs() / 1000; }

// The compact ISO 8601 text of a range end; none for a time that was not set.
// The range is written in whole seconds: its start the second it falls in, its end the first whole second
// at or after it, so that the range asked for holds the whole span (a span inside one second is not empty).
std::string RangeText(ZelvoRtspCommandHandler::SystemTime time, bool isEnd) {
  if (time.time_since_epoch().count() == 0) return {};
  tessera::util::IsoTimeFormat format;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  format.time =
      (isEnd ? std::chrono::ceil<std::chrono::seconds>(since) : std::chrono::floor<std::chrono::seconds>(since))
          .count() *
      1'000'000'000;
  format.extended = false;
  return tessera::util::FormatIsoTime(format);
}

std::uint16_t PortNumber(const std::string& text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() ? port : 0;
}

}  // namespace

ZelvoRtspCommandHandler::ZelvoRtspCommandHandler(std::uint32_t deviceNumber, std::uint32_t inputNumber,
                                                 std::uint32_t streamNumber, ipcam::IErrorStatus* listener)
    : videoBuffer(ZKRTSP::MakeVideoBuffer()),
      audioBuffer(ZKRTSP::MakeAudioBuffer()),
      metadataBuffer(ZKRTSP::MakeMetadataBuffer()),
      userdataBuffer(ZKRTSP::MakeUserdataBuffer()),
      listener(listener),
      deviceNumber(deviceNumber),
      inputNumber(inputNumber),
      streamNumber(streamNumber),
      scheduler(transport::FdSetTaskScheduler::createNew(deviceNumber)) {
  if (scheduler) {
    environment = transport::BasicUsageEnvironment::createNew(*scheduler);
    stateStep = scheduler->createEventTrigger([this](void*) { TakeStateStep(); });
  }
  Reset();
}

ZelvoRtspCommandHandler::~ZelvoRtspCommandHandler() {
  // A derived owner that did not close the session itself is gone by now: a failure while closing must not
  // reach its listener part.
  listener = nullptr;
  CloseSession();
  // No reply may find a handler that is gone.
  RtspClientRegistry::Instance().EraseHandler(this);
  transport.reset();
  environment.reset();
  scheduler.reset();
}

void ZelvoRtspCommandHandler::Reset() {
  uri.Clear();
  http404Seen = false;
  EnterState(RtspSessionState::Idle);
  ReleaseHandlers();
  keepAliveTime = 0;
  videoFirstFrame.Clear();
  audioFirstFrame.Clear();
  metadataFirstFrame.Clear();
  audioSkipped = false;
  metadataSkipped = false;
  getParameterOverride = false;
  receiverReportsOff = false;
  metadataSubsessionFlag = false;
  headerExtensionsWanted = false;
  backchannelSupported = false;
  resetTime = tessera::platform::SteadyNow();
}

bool ZelvoRtspCommandHandler::AcceptSubsession(transport::TransportMediaSubsession&) { return true; }
void ZelvoRtspCommandHandler::OnUserData(const std::uint8_t*, std::uint32_t, std::int64_t, std::int64_t) {}
void ZelvoRtspCommandHandler::OnMetadata(const std::uint8_t*, std::uint32_t, std::int64_t, std::int64_t) {}
unsigned ZelvoRtspCommandHandler::FilterHeaderExtension(std::uint8_t*, unsigned length, std::uint16_t) {
  return length;
}
void ZelvoRtspCommandHandler::OnOptionsResponse() {}

void ZelvoRtspCommandHandler::SetTransportType(transport::ETransportType type) {
  uri.transportType = type;
  uri.explicitTransport = false;
}

void ZelvoRtspCommandHandler::Connect() {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(tessera::platform::SteadyNow() - resetTime);
  if (age.count() > static_cast<std::int64_t>(connectTimeout) && listener) {
    listener->OnError(kRtspConnectTimeout, "Connect Timeout");
  }
  // Before the start, which may already fail (a connection refused at once).
  sessionEnd.reset();
  endlessFragmentsNoticed = false;
  StartSession();
  keepAliveTime = WallSeconds();
  videoFirstFrame.Clear();
  audioFirstFrame.Clear();
  metadataFirstFrame.Clear();
}

void ZelvoRtspCommandHandler::StartSession() {
  lastActivity = SystemNow();
  // The camera has its TEARDOWN already: the answer is not waited for when the next session is wanted,
  // so the old conversation ends here without a second one and the new one starts at once.
  if (state == RtspSessionState::TeardownSent && client) EnterState(RtspSessionState::TornDown);
  if (state != RtspSessionState::TransportReady && state != RtspSessionState::TornDown && client) {
    CloseSession();
    return;
  }
  // A session torn down since the last pass still holds its client, which no reply reaches any more: it
  // ends now, so that the new session gets a connection of its own instead of talking into the old one.
  if (state == RtspSessionState::TornDown) FinishTeardown();
  CreateClient();
  if (!client) return;
  if (state != RtspSessionState::TransportReady) {
    EnterState(RtspSessionState::OptionsSent);
    if (!userAgent.empty()) client->setUserAgentString(userAgent);
    client->sendOptionsCommand(&OptionsReply, authenticator.get());
    return;
  }
  if (client->PendingRequests() != 0) {
    EnterState(RtspSessionState::OptionsSent);
    client->SendPendingRequests();
  } else {
    // The connection opened again with nothing to answer: the conversation is over.
    EnterState(RtspSessionState::TornDown);
  }
}

void ZelvoRtspCommandHandler::CreateClient() {
  if (client || !environment) return;
  // Only this handler's own leftovers go: another session of the same stream numbers (a replay beside
  // the live stream) keeps its client.
  RtspClientRegistry::Instance().EraseHandler(this);

  auto options = transport::Options::Parse(kBaseOptions);
  options->Upsert("http_version", http10 ? "1.0" : "1.1");
  if (!applicationName.empty()) options->Upsert("application_name", applicationName);
  options->Upsert("user_agent", userAgent.empty() ? std::string(kDefaultUserAgent) : userAgent);
  options->Upsert("backchannel_audio", backchannelSupported && backchannelEnabled ? "supported" : "unsupported");

  bool on = false;
  if (uri.GetBoolOption("embed_port", on)) uri.embedPort = on;
  if (uri.GetBoolOption("getparameter_override", on)) getParameterOverride = on;
  if (uri.GetBoolOption("RR_override", on)) receiverReportsOff = on;
  if (const auto alive = uri.options.find("tunnel_alive"); alive != uri.options.end()) {
    keepAliveMode = ParseKeepAliveMode(alive->second);
  }
  if (keepAliveMode == RtspKeepAliveMode::Unrecognised || keepAliveMode == RtspKeepAliveMode::None) {
    options->Upsert("post_receiver_reports", "false");
  }
  if (receiverReportsOff) options->Upsert("post_receiver_reports", "false");
  if (uri.GetBoolOption("embed_credentials", on)) {
    uri.embedCredentials = on;
  } else if (openedByStream) {
    uri.embedCredentials = false;
  }
  if (const auto port = uri.options.find("tunnel_port"); port != uri.options.end()) {
    uri.tunnelPort = PortNumber(port->second);
  }

  if (!authenticator) authenticator = std::make_unique<tessera::rtsp::Authenticator>();
  authenticator->SetUsernameAndPassword(uri.user, uri.password);

  transport.reset();
  transport::ContentStreamUri address = uri;
  if (http404Seen && !uri.explicitTransport) {
    // The tunnel's HTTP server does not know the stream: plain RTSP over TCP on the standard port.
    address.port = kFallbackPort;
    address.transportType = ETransportType::Rtsp;
    address.explicitTransport = false;
    getParameterOverride = false;
  }
  const std::uint16_t tunnelPort = http404Seen && !uri.explicitTransport ? 0 : uri.tunnelPort;

  bool known = true;
  switch (address.transportType) {
    case ETransportType::Rtsp:
    case ETransportType::RtspTcp:
    case ETransportType::RtspUdp:
      break;
    case ETransportType::RtspHttp:
      options->Upsert("secure", "false");
      break;
    case ETransportType::RtspHttps:
      options->Upsert("secure", "true");
      break;
    default:
      known = false;
      break;
  }
  const ETransportType type = address.transportType;
  if (known) {
    transport::TransportSettings settings;
    settings.environment = environment.get();
    settings.uri = std::move(address);
    settings.authenticator = authenticator.get();
    settings.options = options;
    settings.onError = [this](int code, const std::string& text) { OnTransportError(code, text); };
    settings.onStatus = [this](transport::EConnectionStatus status, transport::EConnectionErrorCode error) {
      OnConnectionStatus(status, error);
    };
    settings.verifyTls = verifyTls;
    settings.tunnelPort = tunnelPort;
    transport = tessera::media::CreateTransportFor(type, std::move(settings));
  }
  if (!transport) {
    if (listener) listener->OnTransportSelected(deviceNumber, 0);
    return;
  }
  if (listener) listener->OnTransportSelected(deviceNumber, static_cast<std::uint32_t>(type));

  client = transport::TransportRTSPClient::createNew(*environment, transport, 0, applicationName);
  if (!client) return;
  RtspClientRegistry::Instance().Insert(client.get(), this);
  if (replayClient) client->setReplayClient(true);
}

void ZelvoRtspCommandHandler::StartDescribe() {
  CreateClient();
  if (!client) return;
  EnterState(RtspSessionState::DescribeSent);
  client->sendDescribeCommand(&DescribeReply, authenticator.get());
}

void ZelvoRtspCommandHandler::StartPlay() {
  if (!client || !session) return;
  // With the back-channel the live stream is asked for from now, as ONVIF's back-channel examples ask: a
  // server with a live source and the back-channel (GStreamer's) cannot seek it to 0 and answers 503.
  if (backchannelSubsession != nullptr) client->setLivePlayRange("npt=now-");
  client->sendPlayCommand(*session, &PlayReply, RangeText(rangeStart, false), RangeText(rangeEnd, true), scale, speed,
                          rateControl == 1, authenticator.get());
  EnterState(RtspSessionState::Playing);
}

void ZelvoRtspCommandHandler::OptionsReply(transport::TransportRTSPClient* client, int code, std::string text) {
  ZelvoRtspCommandHandler* handler = RtspClientRegistry::Instance().Find(client);
  if (!handler) return;
  handler->lastActivity = SystemNow();
  if (code != 0) {
    handler->SetLastError(code, "RTSP OPTIONS", text);
    handler->EndConversation("OPTIONS answered " + std::to_string(code));
    return;
  }
  if (text.find("GET_PARAMETER") != std::string::npos) client->getParameterSupported = true;
  handler->OnOptionsResponse();
  handler->StartDescribe();
}

void ZelvoRtspCommandHandler::DescribeReply(transport::TransportRTSPClient* client, int code, std::string text) {
  ZelvoRtspCommandHandler* handler = RtspClientRegistry::Instance().Find(client);
  if (!handler) return;
  handler->lastActivity = SystemNow();
  if (client->backchannelRequired() && RefusesTheBackchannel(code)) {
    // A server that does not know the back-channel answers 551, some cameras 503 (also one whose
    // back-channel is taken): the stream is asked for once more, without it. The requirement is gone from
    // this client, so a second refusal ends the conversation as any other does.
    client->setBackchannelRequired(false);
    handler->backchannelSupported = false;
    handler->SetLastError(code, "RTSP DESCRIBE", BackchannelRefusedText(text));
    client->sendDescribeCommand(&DescribeReply, handler->authenticator.get());
    return;
  }
  if (code != 0) {
    // A 503 among them: only a refused SETUP goes to the listener.
    handler->SetLastError(code, "RTSP DESCRIBE", text);
    handler->EndConversation("DESCRIBE answered " + std::to_string(code));
    return;
  }
  handler->OnOptionsResponse();
  if (handler->client.get() != client) return;
  handler->session =
      transport::TransportMediaSession::createNew(*handler->environment, handler->transport, text, client->describeBaseUrl());
  if (!handler->session || !handler->session->hasSubsessions()) {
    std::string why = handler->session ? "No media in the session description"
                      : text.size() > tessera::rtsp::kMaxSdpBytes
                          ? "The session description is too large: " + std::to_string(text.size()) +
                                " bytes, at most " + std::to_string(tessera::rtsp::kMaxSdpBytes)
                          : "The answer is not a session description";
    handler->SetLastError(-1, "RTSP DESCRIBE", why);
    handler->EndConversation(std::move(why));
    handler->CloseSession();
    return;
  }
  handler->subsessionIterator = std::make_unique<transport::MediaSubsessionIterator>(*handler->session);
  handler->videoChosen = handler->audioChosen = handler->backchannelChosen = handler->metadataChosen = false;
  handler->HandleRtspSetupState();
}

void ZelvoRtspCommandHandler::SetupReply(transport::TransportRTSPClient* client, int code, std::string text) {
  ZelvoRtspCommandHandler* handler = RtspClientRegistry::Instance().Find(client);
  if (!handler) return;
  handler->lastActivity = SystemNow();
  if (code == 0) {
    handler->setupPending = nullptr;
    handler->OnOptionsResponse();
    handler->HandleRtspSetupState();
    return;
  }
  transport::TransportMediaSubsession* refused = std::exchange(handler->setupPending, nullptr);
  if (code == kServiceUnavailable && handler->listener) {
    handler->listener->OnError(kServiceUnavailable, handler->backchannelEnabled ? "Backchannel Audio" : text);
  }
  if (refused != nullptr && refused == handler->backchannelSubsession) {
    // A camera that cannot take audio (503 while another client holds its loudspeaker, or any other
    // refusal) still streams: the session goes on without the back-channel.
    handler->DropBackchannel();
    if (code == kOptionNotSupported) client->setBackchannelRequired(false);
    handler->SetLastError(code, "RTSP SETUP", BackchannelRefusedText(text));
    handler->HandleRtspSetupState();
    return;
  }
  if (code == kServiceUnavailable) {
    handler->EndConversation("SETUP answered 503");
    return;
  }
  // Every other refusal ends the set-up; the record says why the stream does not play.
  handler->SetLastError(code, "RTSP SETUP", text);
  handler->EndConversation("SETUP answered " + std::to_string(code));
}

void ZelvoRtspCommandHandler::PlayReply(transport::TransportRTSPClient* client, int code, std::string text) {
  ZelvoRtspCommandHandler* handler = RtspClientRegistry::Instance().Find(client);
  if (!handler) return;
  handler->lastActivity = SystemNow();
  if (code == 0) {
    handler->OnOptionsResponse();
  } else {
    handler->SetLastError(code, "RTSP PLAY", text);
    handler->EndConversation("PLAY answered " + std::to_string(code));
  }
}

void ZelvoRtspCommandHandler::TeardownReply(transport::TransportRTSPClient* client, int code, std::string text) {
  ZelvoRtspCommandHandler* handler = RtspClientRegistry::Instance().Find(client);
  if (!handler) return;
  handler->lastActivity = SystemNow();
  handler->EnterState(RtspSessionState::TornDown);
  if (code != 0) handler->SetLastError(code, "RTSP TEARDOWN", text);
  RtspClientRegistry::Instance().Erase(client);
}

void ZelvoRtspCommandHandler::Teardown(TeardownDone done) {
  teardownDone = std::move(done);
  if (!client) return;
  EnterState(RtspSessionState::TeardownSent);
  if (CanSendTeardown() && client->sendTeardownCommand(*session, &TeardownReply, authenticator.get()) != 0) return;
  // Nothing to tear down on the camera's side, or the request cannot go (a lost connection is not opened
  // again for it): the session ends here.
  EnterState(RtspSessionState::TornDown);
  RtspClientRegistry::Instance().Erase(client.get());
}

void ZelvoRtspCommandHandler::FinishTeardown() {
  if (!client) return;
  EnterState(RtspSessionState::Idle);
  if (backchannelSubsession && backchannelSubsession->sink()) backchannelSubsession->sink()->stopPlaying();
  RtspClientRegistry::Instance().Erase(client.get());
  subsessionIterator.reset();
  session.reset();
  client.reset();
  authenticator.reset();
  videoSubsession = audioSubsession = backchannelSubsession = metadataSubsession = nullptr;
  setupPending = nullptr;
  backchannelSource.reset();
  ReleaseHandlers();
  if (teardownDone) {
    TeardownDone done = std::move(teardownDone);
    teardownDone = nullptr;
    done(0, "Stream Torndown");
  }
}

void ZelvoRtspCommandHandler::CloseSession() {
  if (!client) return;
  RtspClientRegistry::Instance().Erase(client.get());
  // One TEARDOWN per session: a session whose TEARDOWN is out already gets no second one.
  if (state != RtspSessionState::TeardownSent && CanSendTeardown()) {
    client->sendTeardownCommand(*session, &TeardownReply, authenticator.get());
  }
  if (backchannelSubsession && backchannelSubsession->sink()) backchannelSubsession->sink()->stopPlaying();
  subsessionIterator.reset();
  session.reset();
  client.reset();
  authenticator.reset();
  ReleaseHandlers();
  videoSubsession = audioSubsession = backchannelSubsession = metadataSubsession = nullptr;
  setupPending = nullptr;
  backchannelSource.reset();
}

void ZelvoRtspCommandHandler::ReleaseHandlers() {
  if (videoHandler) {
    videoBuffer.Release();
    userdataBuffer.Release();
    videoHandler->Reset();
    videoHandler.reset();
  }
  if (audioHandler) {
    audioBuffer.Release();
    audioHandler->Reset();
    audioHandler.reset();
  }
  if (metadataHandler) {
    metadataBuffer.Release();
    metadataHandler->Reset();
    metadataHandler.reset();
  }
  subsessionIterator.reset();
}

bool ZelvoRtspCommandHandler::TakeSetupComplete() { return std::exchange(setupComplete, false); }

std::optional<std::string> ZelvoRtspCommandHandler::TakeSessionEnd() { return std::exchange(sessionEnd, std::nullopt); }

bool ZelvoRtspCommandHandler::EndlessFragmentsPending() const {
  if (endlessFragmentsNoticed || !videoSubsession) return false;
  const transport::FramedSource* source = videoSubsession->readSource();
  return source && source->oversizedUnits() != 0;
}

bool ZelvoRtspCommandHandler::TakeEndlessFragmentsNotice() {
  if (!EndlessFragmentsPending()) return false;
  endlessFragmentsNoticed = true;
  return true;
}

void ZelvoRtspCommandHandler::PassOnlyForNews() {
  // Every other piece of news marks the device where it is set; the video source's count is only read.
  if (scheduler) scheduler->setSocketNews([this] { return EndlessFragmentsPending(); });
}

void ZelvoRtspCommandHandler::EndConversation(std::string reason) {
  if (!client || sessionEnd) return;
  if (state == RtspSessionState::TeardownSent || state == RtspSessionState::TornDown || state == RtspSessionState::Idle)
    return;
  sessionEnd = std::move(reason);
  MarkOwner();
}

bool ZelvoRtspCommandHandler::CanSendTeardown() const { return client && session && transport && transport->IsOpen(); }

void ZelvoRtspCommandHandler::PostStateStep() {
  if (scheduler && stateStep != 0) scheduler->triggerEvent(stateStep, nullptr);
}

void ZelvoRtspCommandHandler::TakeStateStep() {
  if (state == RtspSessionState::TransportReady) {
    StartSession();
  } else if (state == RtspSessionState::TornDown) {
    FinishTeardown();
  }
}

void ZelvoRtspCommandHandler::MarkOwner() const { tessera::platform::GetEventLoop().Mark(deviceNumber); }

void ZelvoRtspCommandHandler::OnTransportError(int code, const std::string& text) {
  if (code == 404) http404Seen = true;
  if (listener) {
    listener->OnError(code, text);
    return;
  }
  SetLastError(code, transport ? transport->Name() : "Transport", text);
}

void ZelvoRtspCommandHandler::OnConnectionStatus(transport::EConnectionStatus status,
                                                 transport::EConnectionErrorCode errorCode) {
  lastActivity = SystemNow();
  if (status == transport::EConnectionStatus::Open) {
    EnterState(RtspSessionState::TransportReady);
  } else if (status == transport::EConnectionStatus::NotOpen) {
    if (state == RtspSessionState::TeardownSent || state == RtspSessionState::TornDown) {
      // The session was being ended and its connection is gone (cameras close it on TEARDOWN, answered
      // or not): no answer comes any more, so it ends here and its completion runs in the next pass.
      if (state == RtspSessionState::TeardownSent && client) {
        EnterState(RtspSessionState::TornDown);
        RtspClientRegistry::Instance().Erase(client.get());
      }
      return;
    }
    // A connection that is not open without an error is one being opened again (the tunnel answering
    // a challenge); with one, the camera closed it.
    if (errorCode != transport::EConnectionErrorCode::None) EndConversation("the connection was closed");
    EnterState(RtspSessionState::TransportNotReady);
  } else if (status == transport::EConnectionStatus::Failed) {
    EndConversation("the connection could not be opened");
  }
}

bool ZelvoRtspCommandHandler::TimedOut(std::uint32_t seconds) {
  return SystemNow() - lastActivity > std::chrono::seconds(seconds);
}

void ZelvoRtspCommandHandler::CheckKeepAlive(bool fromVideo) {
  if (!client) return;
  const unsigned timeout = client->sessionTimeoutParameter();
  if (timeout == 0) return;
  if (fromVideo && getParameterOverride) return;
  const std::int64_t now = WallSeconds();
  if (keepAliveTime + timeout / 2 >= now) return;
  SendKeepAlive();
  keepAliveTime = now;
}

void ZelvoRtspCommandHandler::SendKeepAlive() {
  if (!client || !session) return;
  if (transport && transport->HonoursKeepAliveMode()) {
    switch (keepAliveMode) {
      case RtspKeepAliveMode::Options:
        client->sendOptionsCommand(*session, nullptr, authenticator.get());
        return;
      case RtspKeepAliveMode::GetParameter:
        client->sendGetParameterCommand(*session, nullptr, "", authenticator.get());
        return;
      case RtspKeepAliveMode::SetParameter:
        client->sendSetParameterCommand(*session, nullptr, "", "", authenticator.get());
        return;
      case RtspKeepAliveMode::None:
        return;
      case RtspKeepAliveMode::Unrecognised:
      case RtspKeepAliveMode::Auto:
        break;
    }
  }
  if (client->getParameterSupported) {
    client->sendGetParameterCommand(*session, nullptr, "", authenticator.get());
  } else {
    client->sendSetParameterCommand(*session, nullptr, "", "", authenticator.get());
  }
}

std::string ZelvoRtspCommandHandler::GetSdpAttribute(const std::string& medium, const std::string& key) const {
  const transport::TransportMediaSubsession* subsession = nullptr;
  if (medium == "video") {
    subsession = videoSubsession;
  } else if (medium == "audio") {
    subsession = audioSubsession;
  } else if (medium == "metadata" || medium == "application") {
    subsession = metadataSubsession;
  }
  if (!subsession) return {};
  const std::string_view lines = subsession->savedSDPLines();
  std::size_t begin = 0;
  while (begin < lines.size()) {
    std::size_t end = lines.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) continue;
    if (line.substr(0, colon) == key) return std::string(line.substr(colon + 1));
  }
  return {};
}

void ZelvoRtspCommandHandler::SendBackchannelAudio(const std::uint8_t* bytes, std::size_t length) {
  if (!backchannelSource) return;
  backchannelSource->Enqueue(bytes, length);
}

std::int64_t ZelvoRtspCommandHandler::PresentationTimeToDateTime(timeval& time) {
  return frameClock.PresentationTimeToDateTime(time, serverTimestamps);
}
