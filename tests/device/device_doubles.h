/*
 * Puts the test in the place of the network. RecordingContextFactory makes the device's stream
 * contexts and keeps plain pointers to them, so a test reads a RecordingContext's counters and
 * lists while the device still owns it. ScriptedSession holds the calls the device queues until
 * the test takes the head one through Answer, which runs its send and receive functions on a fresh
 * gSOAP context, or through FailTransport and FailTransfer, which go to the network error handler.
 * ParseElement, Envelope and Fault build the host elements and camera answers that go in.
 */
#pragma once
// Test doubles of what the device is handed: stream contexts that record what they are given and told, and
// a SOAP session whose calls a test runs one by one against answers it writes, over the real gSOAP binding.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "context/context_api.h"
#include "device/tessera_device.h"
#include "net/curl_http_plugin.h"
#include "net/soap_session_api.h"
#include "soapH.h"
#include "util/retry.h"

namespace tessera::testing {

class RecordingContext : public context::IContext {
 public:
  explicit RecordingContext(int stream)
      : stream(stream), monitor(zkServerShared::PeriodicRetry::Create(0, 1u << 30)) {}

  void Close(bool) override { ++closes; }
  // Adds no descriptor to the sets; -1 is the highest descriptor when there is none, as
  // curl_multi_fdset reports it.
  int FdSet(platform::DescriptorSet&, platform::DescriptorSet&, platform::DescriptorSet&) override {
    Visit("fdset");
    return -1;
  }
  int Perform(const platform::DescriptorSet&, const platform::DescriptorSet&, const platform::DescriptorSet&) override {
    Visit("perform");
    // exchange empties onPerform before the hook runs, so a hook can install the next one without
    // losing it. Nothing of the object is used after the hook returns.
    if (auto hook = std::exchange(onPerform, nullptr)) hook();
    return 0;
  }
  void CheckTimeouts(uint64_t, uint16_t) override { Visit("tick"); }
  void InputNumberChanged() override { ++renumbers; }
  void StartProfileRequests() override { ++profileStarts; }
  void BeginMediaPlayback() override { ++playbackStarts; }
  SocketRetryMonitor& ReconnectMonitor() override { return monitor; }
  bool HasQueuedSoapCalls() const override { return queued; }
  bool SoapQueueStarted() const override { return queueStarted; }
  bool SoapQueueWaiting() const override { return queueWaiting; }
  void ResumeSoapQueue() override {
    queueWaiting = false;
    ++resumes;
  }
  void SetMotionState(bool active, int64_t, int64_t) override { motion.push_back(active); }
  void SelectEventSource1(const tt__Profile&) override { ++eventSourceChoices; }
  void SelectEventSource2(const tr2__MediaProfile&) override { ++eventSourceChoices; }
  void SendBackchannelAudio(const void*, uint32_t length) override { audioBytes += length; }
  bool AcceptsAudio() const override { return stream == 0; }
  // Name and flag are appended together, so hostElements[i] and hostFlags[i] belong to the same
  // call.
  int OnHostMessage(const TiXmlElement& element, int restored, context::ContextInput&) override {
    hostElements.push_back(element.ValueStr());
    hostFlags.push_back(restored);
    return 1;
  }
  void OnAuxCommand(const TiXmlElement& element) override { auxCommands.push_back(element.ValueStr()); }
  void AddInputConfigXml(TiXmlElement& video, context::ContextInput& input) override {
    auto* element = video.LinkEndChild(new TiXmlElement("Input"))->ToElement();
    element->SetAttribute("Number", input.GetInputNumber());
  }
  // Sets found and running on each call, so an encoder written through this context comes out as
  // running. LinkEndChild gives the new element to the encoder, which deletes it.
  void WriteChannelXml(TiXmlElement& encoder, int, context::ContextInput& input, context::StreamCapabilities&,
                       bool& found, bool& running) override {
    auto* channel = encoder.LinkEndChild(new TiXmlElement("Channel"))->ToElement();
    channel->SetAttribute("Input", input.GetInputNumber());
    found = true;
    running = true;
  }
  void WriteAudioChannelXml(TiXmlElement&, int, context::ContextInput&, bool&, bool&) override {}
  void WriteAudioOutputChannelXml(TiXmlElement&, int, int) override {}
  void WritePtzConfigXml(TiXmlElement&, context::ContextInput&) override {}
  void ReportAuxCommands() override {}
  void MergeCapabilities(context::ContextInput&, context::StreamCapabilities&) override {}
  std::unique_ptr<TiXmlElement> WriteAudioInputXml(int) override { return nullptr; }
  std::unique_ptr<TiXmlElement> WriteAudioOutputXml(int) override { return nullptr; }
  void ApplyAudioInputXml(const TiXmlElement&) override { ++audioInputElements; }
  void ApplyAudioOutputXml(const TiXmlElement&) override { ++audioOutputElements; }

  // Several contexts can share one list, which then holds the order of calls across streams; with
  // no list set the call leaves no trace.
  void Visit(const char* what) {
    if (visits != nullptr) visits->push_back(std::string(what) + " " + std::to_string(stream));
  }

  int stream;
  SocketRetryMonitor monitor;
  std::vector<std::string>* visits = nullptr;  // the passes' calls, "perform 3", when set
  std::function<void()> onPerform;  // run by the next Perform only
  int closes = 0;
  int profileStarts = 0;
  int playbackStarts = 0;
  int resumes = 0;
  int renumbers = 0;
  int eventSourceChoices = 0;
  uint32_t audioBytes = 0;
  int audioInputElements = 0;
  int audioOutputElements = 0;
  bool queueStarted = false;
  bool queued = false;
  bool queueWaiting = false;
  std::vector<bool> motion;
  std::vector<std::string> hostElements;
  std::vector<int> hostFlags;
  std::vector<std::string> auxCommands;
};

class RecordingContextFactory : public context::IContextFactory {
 public:
  std::unique_ptr<context::IContext> CreateContext(context::ContextInput& input, int stream) override {
    auto made = std::make_unique<RecordingContext>(stream);
    made->hostEnabled = stream == 0;
    created.push_back(made.get());
    return made;
  }
  // In order of creation and without ownership: a pointer dies with the context the device holds,
  // so clear the list before using the factory for another device.
  std::vector<RecordingContext*> created;
};

// A session that sends nothing by itself: the test hands each queued call its answer.
class ScriptedSession : public onvif::ISoapSession {
 public:
  struct Sent {
    SoapCallKind kind;
    std::string url;
    std::string action;
    std::string body;
  };

  // Runs before the members go, so a context left over is freed while the plugin installed in it
  // still exists.
  ~ScriptedSession() override { DropContext(); }

  void QueueBack(std::shared_ptr<SoapCall> call) override { pending.push_back(std::move(call)); }
  void QueueFront(std::shared_ptr<SoapCall> call) override { pending.push_front(std::move(call)); }
  void ClearQueue() override { pending.clear(); }
  bool IsRequestInFlight() const override { return inFlight; }
  bool IsKickPending() const override { return kickPending; }
  bool HasWork() const override { return !pending.empty() || inFlight; }
  SoapCallKind CurrentRequestKind() const override { return current; }
  void Kick() override { ++kicks; }
  void SetStandalone() override {}
  void SetClockOffset(int64_t seconds) override { clockOffset = seconds; }
  void SetNetworkErrorHandler(SoapCall::NetworkErrorFunction handler) override { onNetworkError = std::move(handler); }
  std::string LocalAddress() override { return "127.0.0.1"; }
  bool UsesWsSecurity() const override { return false; }
  // Null except while Answer runs a call's send and receive functions.
  soap* Context() override { return context; }

  std::vector<SoapCallKind> PendingKinds() const {
    std::vector<SoapCallKind> kinds;
    for (const auto& call : pending) kinds.push_back(call->kind);
    return kinds;
  }

  // Sends the head call and hands it the answer body with the HTTP status; a requeued call goes back to
  // the head. Answers what its receive function returned.
  ResCode Answer(const std::string& body, uint32_t httpStatus = 200) {
    // The queue must not be empty. The call leaves it first, and the local pointer keeps it alive
    // even when its receive function clears the queue. A requeued call ends up ahead of whatever
    // the receive function put in front.
    auto call = pending.front();
    pending.pop_front();
    MakeContext();
    current = call->kind;
    call->send(*call);
    const CapturedRequest request = plugin.GetRequest();
    sent.push_back({call->kind, request.url, request.action, std::string(request.body)});
    // Status 200 gives {200, 200, 0, false}; a refusal with 405 gives {1, 405, 0, false} and still
    // reaches receive, together with the body.
    call->lastResult = {httpStatus == 200 ? 200u : 1u, httpStatus, 0, false};
    // Kept in a member because the plugin is handed a pointer into it. The size counts the added
    // zero byte: a body of 3 characters is passed as 4.
    answer = body;
    answer.push_back('\0');
    plugin.SetResponse(answer.size(), answer.data());
    ResCode rc = call->receive(*call);
    current = SoapCallKind::Undefined;
    // Frees what gSOAP allocated for this call, so the receive function has to copy whatever is to
    // outlive it.
    DropContext();
    if (rc.requeue) pending.push_front(call);
    return rc;
  }
  // Moves the first waiting call of the kind to the head and answers it; false when none waits.
  bool AnswerKind(SoapCallKind kind, const std::string& body, uint32_t httpStatus = 200, ResCode* rc = nullptr) {
    // The other calls keep their order: with A, B, C waiting, answering B leaves A, C, or B, A, C
    // when B is requeued. The caller's rc is written only if a call was found.
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& call) { return call->kind == kind; });
    if (it == pending.end()) return false;
    auto call = *it;
    pending.erase(it);
    pending.push_front(call);
    const ResCode answered = Answer(body, httpStatus);
    if (rc != nullptr) *rc = answered;
    return true;
  }
  // The head call's transfer fails with the connection status.
  ResCode FailTransport(int32_t connectionStatus) {
    auto call = pending.front();
    pending.pop_front();
    // No request is built or recorded in sent, and the call stays out of the queue whatever the
    // handler returns; a test that expects a repeat checks the returned requeue flag.
    call->lastResult = {1, 0, connectionStatus, false};
    return Failed(*call);
  }
  // The head call's transfer fails as libcurl reported it.
  ResCode FailTransfer(const NetworkErrorInfo& info) {
    auto call = pending.front();
    pending.pop_front();
    call->lastResult = info;
    return Failed(*call);
  }

  std::deque<std::shared_ptr<SoapCall>> pending;
  std::vector<Sent> sent;
  SoapCallKind current = SoapCallKind::Undefined;  // the call being sent or handled
  SoapCall::NetworkErrorFunction onNetworkError;
  int64_t clockOffset = 0;
  bool inFlight = false;
  bool kickPending = false;
  int kicks = 0;

 private:
  // The failed call is in flight while the handler runs, as in the transport.
  ResCode Failed(const SoapCall& call) {
    current = call.kind;
    ResCode rc = onNetworkError(call.lastResult, SoapCallKindName(call.kind));
    current = SoapCallKind::Undefined;
    return rc;
  }
  void MakeContext() {
    context = soap_new1(SOAP_C_UTFSTRING);
    // Plain encoding keeps HTTP headers out of gSOAP's messages, so the plugin captures and
    // supplies bare XML.
    soap_set_imode(context, SOAP_ENC_PLAIN);
    soap_set_omode(context, SOAP_IO_BUFFER | SOAP_ENC_PLAIN);
    plugin.Install(context);
  }
  void DropContext() {
    // Lets the destructor run after Answer has already dropped the context. The order below
    // matters: soap_destroy and soap_end work on the context that soap_free releases.
    if (context == nullptr) return;
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
    context = nullptr;
  }

  CurlHttpPlugin plugin;
  soap* context = nullptr;
  std::string answer;
};

// Returns a copy, because the document owns its elements and dies at the return. Text without a
// root gives an element named missing, so a test gets failed checks instead of a null pointer.
inline TiXmlElement ParseElement(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  return document.RootElement() != nullptr ? *document.RootElement() : TiXmlElement("missing");
}

// A SOAP 1.2 envelope around the body, with the ONVIF prefixes the answers use.
inline std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
         "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
         "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">"
         "<SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The subcode comes without its prefix: NotAuthorized is sent as ter:NotAuthorized. The HTTP
// status is separate and goes to Answer along with this text.
inline std::string Fault(const std::string& subcode) {
  return Envelope(
      "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
      "<SOAP-ENV:Value>ter:" +
      subcode +
      "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">no"
      "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
}

}  // namespace tessera::testing
