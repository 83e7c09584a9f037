/*
 * Runs simulated cameras behind one HTTP server and decides the reply to each request. The server
 * calls HandleRequest, which records the request, authenticates it, takes an answer from the
 * configured faults, the event broker, the recorded folder or the operation templates, and returns
 * finished bytes or a held reply. A single mutex guards the cameras with their settings, state,
 * events and request logs, so the accessors copy values out under it. A camera's index is its
 * position in the list and stays the same once AddCamera has returned it.
 */
#include "camera_sim.h"

#include <stdexcept>

#include "answer_folder.h"
#include "auth_check.h"
#include "http_server.h"
#include "operations.h"

namespace tessera::camera {

struct CameraSim::Camera {
  CameraSettings settings;
  CameraState state;
  uint16_t port = 0;
  Authenticator authenticator;
  // Null unless answersDir was set when the camera was added; changing that setting through
  // Configure does not load a folder.
  std::unique_ptr<AnswerFolder> answers;
  std::vector<RecordedRequest> requests;
  EventBroker events;
  int heldPulls = 0;
};

namespace {

constexpr std::string_view kSoapContentType = "application/soap+xml; charset=utf-8";

// The result points into the map, so it holds only while mutex_ keeps Configure from changing the
// settings. Without a known service only the plain operation name is tried.
template <typename Map>
const typename Map::mapped_type* FindForOperation(const Map& map, std::optional<Service> service,
                                                  const std::string& operation) {
  if (service) {
    const auto qualified = map.find(std::string(ServicePrefix(*service)) + ":" + operation);
    if (qualified != map.end()) return &qualified->second;
  }
  const auto plain = map.find(operation);
  return plain != map.end() ? &plain->second : nullptr;
}

// Whole seconds: a wall clock of 5999 ms with an offset of -3 gives 2.
int64_t CameraTime(const CameraSettings& settings) {
  return platform::WallMs() / 1000 + settings.clockOffsetSeconds;
}

}  // namespace

// The handler captures this. server_ is the last member declared, so it is destroyed before the
// mutex and the cameras that the handler uses.
CameraSim::CameraSim()
    : server_(std::make_unique<HttpServer>([this](int camera, uint64_t connection, const HttpRequest& request) {
        return HandleRequest(camera, connection, request);
      })) {}

CameraSim::~CameraSim() { Stop(); }

// Runs without mutex_, because a request being handled on the server's thread needs that mutex to
// finish.
void CameraSim::Stop() {
  if (server_) server_->Stop();
}

void CameraSim::Wake() { server_->Wake(); }

void CameraSim::PushEvent(int camera, const CameraEvent& event) {
  {
    std::lock_guard lock(mutex_);
    Camera& target = At(camera);
    target.events.Push(event, CameraTime(target.settings));
  }
  // Called after the lock is released, since the ready and render callbacks of held pulls take
  // mutex_ themselves.
  server_->Wake();
}

int CameraSim::HeldPulls(int camera) const {
  std::lock_guard lock(mutex_);
  return At(camera).heldPulls;
}

std::size_t CameraSim::Subscriptions(int camera) const {
  std::lock_guard lock(mutex_);
  return At(camera).events.Subscriptions();
}

int CameraSim::AddCamera(CameraSettings settings) {
  auto camera = std::make_unique<Camera>();
  // Built before the settings are moved from and before the camera is listed, so a folder that
  // throws leaves the list untouched.
  if (!settings.answersDir.empty()) camera->answers = std::make_unique<AnswerFolder>(settings.answersDir);
  camera->settings = std::move(settings);
  int index;
  Camera* added = camera.get();
  {
    std::lock_guard lock(mutex_);
    index = static_cast<int>(cameras_.size());
    cameras_.push_back(std::move(camera));
    // The port and the state are set before the first request can arrive: the listener exists only
    // after Listen, and requests are handled under this lock.
    try {
      added->port = server_->Listen(index, added->settings.port);
    } catch (...) {
      // A camera whose port could not be had is taken off again, so the count and the next index
      // cover listening cameras only.
      cameras_.pop_back();
      throw;
    }
    // When port 0 was asked for, this replaces it with the port the server obtained.
    added->settings.port = added->port;
    added->state = MakeInitialState(added->settings, added->port);
  }
  return index;
}

int CameraSim::CameraCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(cameras_.size());
}

// Needs mutex_ held. With two cameras, 0 and 1 are accepted, while -1 and 2 throw.
CameraSim::Camera& CameraSim::At(int camera) const {
  if (camera < 0 || camera >= static_cast<int>(cameras_.size())) throw std::out_of_range("no such camera");
  return *cameras_[static_cast<std::size_t>(camera)];
}

uint16_t CameraSim::Port(int camera) const {
  std::lock_guard lock(mutex_);
  return At(camera).port;
}

std::string CameraSim::DeviceServiceUrl(int camera) const { return ServiceAddress(Service::kDevice, Port(camera)); }

void CameraSim::Configure(int camera, const std::function<void(CameraSettings&)>& change) {
  std::lock_guard lock(mutex_);
  Camera& target = At(camera);
  // The callback runs under mutex_, so it must not call this object's locking methods. The state
  // is not rebuilt: a higher relayOutputs changes the reported count but adds no relay.
  change(target.settings);
  // The listener stays on its port, so a port written by the callback is put back.
  target.settings.port = target.port;
}

CameraState CameraSim::State(int camera) const {
  std::lock_guard lock(mutex_);
  return At(camera).state;
}

std::vector<RecordedRequest> CameraSim::Requests(int camera) const {
  std::lock_guard lock(mutex_);
  return At(camera).requests;
}

void CameraSim::ClearRequests(int camera) {
  std::lock_guard lock(mutex_);
  At(camera).requests.clear();
}

void CameraSim::OnRequest(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Holds mutex_ from start to end, so a request sees one consistent set of settings and state.
Reply CameraSim::HandleRequest(int index, uint64_t connection, const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  Camera& camera = At(index);
  const CameraSettings& settings = camera.settings;

  RecordedRequest record;
  record.camera = index;
  record.port = camera.port;
  record.connection = connection;
  record.arrival = platform::SteadyNow();
  record.method = request.method;
  record.target = request.target;
  record.version = request.version;
  record.action = SoapActionOf(request);
  record.headers = request.headers;
  record.body = request.body;

  Answer answer;
  int delayMs = 0;
  // A PullMessages that waits for an event: its subscription and message limit.
  int holdMs = 0;
  // Filled in by the event broker together with holdMs; they matter only when holdMs comes back
  // above 0.
  uint32_t subscription = 0;
  int limit = 0;
  const uint16_t advertised = settings.advertisedPort != 0 ? settings.advertisedPort : camera.port;
  if (request.method != "POST") {
    answer = Answer{405, {}, {"Allow: POST"}};
  } else {
    SoapParseError error{};
    auto soap = SoapRequest::Parse(request.body, &error);
    record.auth = PresentedAuth(request, soap ? soap->Token() : std::nullopt);
    const auto service = soap ? ServiceOfNamespace(soap->Namespace()) : std::nullopt;
    if (soap) record.operation = soap->Operation();
    // Looked up before authentication, so a refused request is delayed as well.
    if (const int* delay = FindForOperation(settings.delayMs, service, record.operation)) delayMs = *delay;
    const int64_t cameraTime = CameraTime(settings);

    // HTTP authentication comes first: clients probe a Digest camera with an empty body.
    const bool open = soap && settings.openDateTime && record.operation == "GetSystemDateAndTime" &&
                      service == Service::kDevice && settings.auth != AuthMode::kDenyAlways;
    std::optional<Answer> refusal;
    // A UsernameToken travels inside the envelope, so under kWsSecurity a body that does not parse
    // gets the parse fault below instead of an authentication refusal.
    if (!open && (soap || settings.auth != AuthMode::kWsSecurity))
      refusal = camera.authenticator.Check(settings, request, soap ? soap->Token() : std::nullopt, cameraTime);
    if (refusal) {
      answer = std::move(*refusal);
    } else if (!soap) {
      answer = SoapFault(error == SoapParseError::kNotXml
                             ? FaultSpec{"env:Sender", "ter:WellFormed", "The request is not well-formed XML", 400}
                             : FaultSpec{"env:VersionMismatch", "", "Only SOAP 1.2 envelopes are understood", 400});
    } else if (const FaultSpec* fault = FindForOperation(settings.faults, service, record.operation)) {
      answer = SoapFault(*fault);
    } else if (request.target.rfind(kSubscriptionPath, 0) == 0) {
      // Subscription addresses are recognised by path before the operation is looked at, so they
      // reach the broker even when an answer folder is set.
      answer = camera.events.Handle(settings, request.target, *soap, cameraTime, holdMs, subscription, limit);
    } else if (service == Service::kEvents && record.operation == "CreatePullPointSubscription") {
      answer = camera.events.Create(settings, *soap, advertised, cameraTime);
    } else if (camera.answers) {
      const auto recorded = camera.answers->Find(soap->Namespace(), record.operation, advertised);
      // With a folder, an operation that has no recording is refused; the templates are not a
      // fallback.
      answer = recorded ? Answer{200, *recorded, {}} : SoapFault(ActionNotSupported(settings));
    } else {
      OperationContext context{settings, camera.state, advertised, cameraTime, *soap};
      answer = AnswerOperation(context);
    }
    if (const OddAnswer* odd =
            soap && !refusal ? FindForOperation(settings.oddAnswers, service, record.operation) : nullptr)
      answer = MakeOddAnswer(*odd, std::move(answer));
  }

  Reply reply;
  reply.close = settings.honourConnectionClose && request.WantsClose();
  reply.delayMs = delayMs;
  if (holdMs > 0) {
    answer.status = 200;
    ++camera.heldPulls;
    // The longest wait: a delay of 100 ms and a hold of 5000 ms give 5100 ms, which a pushed event
    // can cut short through ready.
    reply.delayMs = delayMs + holdMs;
    // Both callbacks run after this call has returned, so they capture values, not its locals, and
    // lock mutex_ again.
    reply.ready = [this, index, subscription] {
      std::lock_guard held(mutex_);
      return At(index).events.Ready(subscription);
    };
    reply.render = [this, index, subscription, limit, close = reply.close] {
      std::lock_guard held(mutex_);
      Camera& target = At(index);
      --target.heldPulls;
      const Answer pulled = target.events.Pull(subscription, limit, CameraTime(target.settings));
      return BuildHttpResponse(pulled.status, kSoapContentType, pulled.body, pulled.extraHeaders, close);
    };
  } else {
    reply.bytes = BuildHttpResponse(answer.status, answer.body.empty() ? std::string_view() : kSoapContentType,
                                    answer.body, answer.extraHeaders, reply.close);
  }
  record.status = answer.status;
  // Runs under mutex_, so an observer that calls back into a locking method would deadlock.
  if (observer_) observer_(record);
  camera.requests.push_back(std::move(record));
  return reply;
}

}  // namespace tessera::camera
