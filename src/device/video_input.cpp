/*
 * Runs the stream contexts of one camera input: it makes them on demand, drives them in the
 * device's processing loop and routes host documents and camera events to them. In a pass,
 * PrepareIo starts streams that are wanted but not open and collects descriptors, and ProcessIo
 * then lets each context work on the result. GetContext is the one place that adds a context, and
 * it keeps contexts_, byStream_, present_ and slots_ in step. The encoder slots are kept by stream
 * number beside the contexts, so closing the contexts resets the counts but leaves the slots in
 * place.
 */
#include "device/video_input.h"

#include <algorithm>

#include <tinyxml.h>

#include "host/host_log.h"
#include "util/retry.h"

namespace tessera::device {
namespace {

using host::Log;

// The count of the slot that a codec uses; null for codes that have none.
int* CountOf(EncoderSlot& slot, int codec) {
  switch (codec) {
    case context::kEncoderJpeg:
      return &slot.jpegCount;
    case context::kEncoderMpeg4:
      return &slot.mpeg4Count;
    case context::kEncoderH264:
      return &slot.h264Count;
    case context::kEncoderH265:
      return &slot.h265Count;
    default:
      return nullptr;
  }
}

bool IntAttribute(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

}  // namespace

VideoInput::VideoInput(int number, InputOwner& owner) : number_(number), owner_(owner) {
  retryTimer_.SetOwner(owner.DeviceNumber());
}

VideoInput::~VideoInput() {
  // Contexts are closed while the maps are still filled. The bit mask and the pointer array are
  // emptied before contexts_ destroys the objects, so ForEachContext can't reach a destroyed
  // context.
  CloseContexts();
  configurationTokens_.clear();
  present_ = 0;
  byStream_.fill(nullptr);
  contexts_.clear();
  slots_.clear();
}

context::IContext* VideoInput::FindContext(int stream) const {
  const auto it = contexts_.find(stream);
  return it != contexts_.end() ? it->second.get() : nullptr;
}

void VideoInput::SetInputNumber(int number) {
  // Contexts are told only of a real change, and after number_ is set, so GetInputNumber already
  // gives them the new value.
  if (number == number_) return;
  number_ = number;
  ForEachContext([](context::IContext& context) { context.InputNumberChanged(); });
}

context::IContext* VideoInput::GetContext(int stream) {
  if (context::IContext* existing = FindContext(stream)) return existing;
  // The range check also protects the array index and the shift below; stream 15 is the highest
  // that fits.
  if (stream < 0 || stream >= kMaxStreams) return nullptr;
  context::IContextFactory* factory = owner_.Contexts();
  if (factory == nullptr) return nullptr;
  auto made = factory->CreateContext(*this, stream);
  // Nothing has been recorded for the stream yet, so a later call can try the factory again.
  if (!made) return nullptr;
  // A new context starts with an empty slot, which wipes the token and codec of any earlier one.
  // Callers that fill the slot must therefore call GetContext first.
  slots_[stream] = EncoderSlot{};
  context::IContext* context = contexts_.emplace(stream, std::move(made)).first->second.get();
  byStream_[stream] = context;
  present_ |= 1u << stream;
  return context;
}

// The contexts stay in the map and can be used again. Their slots keep token and codec, and the
// counts are zeroed only after every context has been closed.
void VideoInput::CloseContexts() {
  for (auto& [stream, context] : contexts_) context->Close(false);
  for (auto& [stream, slot] : slots_) {
    slot.jpegCount = slot.mpeg4Count = slot.h264Count = slot.h265Count = 0;
  }
}

// Works in two walks: the first starts what is due, the second collects descriptors, so a stream
// started in this pass can already contribute its own. Returns the highest value any context
// reports, or -1 when there are no contexts.
int VideoInput::PrepareIo(platform::DescriptorSet& read, platform::DescriptorSet& write,
                          platform::DescriptorSet& error) {
  ForEachContext([&](context::IContext& context) {
    if (!owner_.IsEnabled() || !owner_.InputsConfigured() || context.profileToken.empty()) return;
    if (!context.hostEnabled || !context.hostWanted) {
      // A stream the host keeps off still learns its profile once, for the host's settings.
      if (context.profileRestartRequested) {
        // Cleared before the call, so one request leads to one start and a request raised during
        // the call is kept for the next pass.
        context.profileRestartRequested = false;
        context.StartProfileRequests();
      }
      return;
    }
    // An open stream needs no start, and queued SOAP calls have to finish before another attempt
    // is made.
    if (context.streamOpen || context.HasQueuedSoapCalls()) return;
    SocketRetryMonitor& monitor = context.ReconnectMonitor();
    if (!monitor.CanRetry(owner_.ReconnectSeconds())) {
      // The device's pass comes again when the back-off lets the context try.
      const auto due = platform::SteadyNow() + std::chrono::milliseconds(std::max<uint64_t>(monitor.MsUntilRetry(), 1));
      // One timer serves all contexts, so it only ever moves to an earlier time. With waits of
      // 500, 200 and 800 ms it is set to 500, moved to 200 and then left alone. The callback is
      // empty because the wake-up itself is what counts; the minimum of 1 ms keeps the due time
      // ahead of now.
      if (!retryTimer_.Pending() || due < retryTimer_.Due()) retryTimer_.At(due, [] {});
      return;
    }
    // A known stream address is played directly; without one the profile has to be requested
    // first.
    if (!context.streamUri.empty()) {
      context.BeginMediaPlayback();
    } else {
      context.StartProfileRequests();
    }
  });
  int highest = -1;
  ForEachContext([&](context::IContext& context) { highest = std::max(highest, context.FdSet(read, write, error)); });
  return highest;
}

int VideoInput::ProcessIo(const platform::DescriptorSet& read, const platform::DescriptorSet& write,
                          const platform::DescriptorSet& error) {
  int result = 0;
  ForEachContext([&](context::IContext& context) {
    // Every context is served even after one has answered. The last answer other than 0 wins: 0,
    // 5, 0, 7 returns 7.
    if (const int answer = context.Perform(read, write, error); answer != 0) result = answer;
  });
  return result;
}

void VideoInput::Tick(uint64_t unixSeconds, uint64_t milliseconds) {
  ForEachContext([&](context::IContext& context) {
    context.CheckTimeouts(unixSeconds, static_cast<uint16_t>(milliseconds));
  });
}

void VideoInput::DispatchEvent(bool active, int64_t unixSeconds, int64_t microseconds,
                               const std::string& sourceToken) {
  if (!sourceToken.empty() && sourceToken != sourceToken_ && !configurationTokens_.contains(sourceToken)) return;
  for (auto& [stream, context] : contexts_) context->SetMotionState(active, unixSeconds, microseconds);
}

bool VideoInput::HasActiveSoapRequest() const {
  return std::any_of(contexts_.begin(), contexts_.end(),
                     [](const auto& entry) { return entry.second->SoapQueueStarted(); });
}

// Resumes at most one queue per call, that of the lowest waiting stream. True means a queue was
// resumed, not that no others are waiting.
bool VideoInput::ResumeWaitingSoapQueue() {
  for (auto& [stream, context] : contexts_) {
    if (context->SoapQueueWaiting()) {
      context->ResumeSoapQueue();
      return true;
    }
  }
  return false;
}

bool VideoInput::ReserveEncoder(int codec, int stream) {
  const char* address = owner_.CameraAddress().c_str();
  Log(host::kLog25, "%s: Attempt to reserve slot for encoder type %d for input %d context %d", address, codec,
      number_, stream);
  const auto it = slots_.find(stream);
  // Without a slot there is nothing to reserve; GetContext or SlotFor has to have created one.
  if (it == slots_.end()) return false;
  bool reserved = false;
  if (codec != context::kEncoderNone) {
    // Gives the larger of the count and 1: 0 becomes 1, and 1 stays 1, so a context that reserves
    // again is not counted twice.
    if (int* count = CountOf(it->second, codec)) *count = std::max(*count - 1, 0) + 1;
    // A codec without a count of its own is still recorded and reported as reserved.
    it->second.codec = codec;
    reserved = true;
  }
  Log(reserved ? host::kLog25 : host::kLog50, "%s: Attempt to reserve encoder of type %d for input %d context %d %s",
      address, codec, number_, stream, reserved ? "successful" : "failed");
  return reserved;
}

void VideoInput::ReleaseEncoder(int stream) {
  const auto it = slots_.find(stream);
  if (it == slots_.end()) return;
  // The codec stored in the slot picks the count to lower. It stays stored afterwards, and the
  // floor of 0 makes a repeated release harmless to the count.
  if (int* count = CountOf(it->second, it->second.codec)) *count = std::max(*count - 1, 0);
  const char* address = owner_.CameraAddress().c_str();
  Log(host::kLog25, "%s: Codec %d that belonged to context %d has been released", address, it->second.codec, stream);
  // The totals cover the slots of this input only and serve the log line below.
  int jpeg = 0, mpeg4 = 0, h264 = 0, h265 = 0;
  for (const auto& [number, slot] : slots_) {
    jpeg += slot.jpegCount;
    mpeg4 += slot.mpeg4Count;
    h264 += slot.h264Count;
    h265 += slot.h265Count;
  }
  Log(host::kLog25, "%s: After release, there are total %d encoders in use (jpeg: %d, mpeg4: %d, h264: %d, h265: %d)",
      address, jpeg + mpeg4 + h264 + h265, jpeg, mpeg4, h264, h265);
}

// Creates the slot when the stream has none; in an existing slot only the token changes, so codec
// and counts survive.
EncoderSlot& VideoInput::SlotFor(int stream, const std::string& configurationToken) {
  EncoderSlot& slot = slots_[stream];
  slot.sourceConfigurationToken = configurationToken;
  return slot;
}

// Stream 0 hands the whole element to its context. Other streams accept only a "Context" element,
// from which they pass on "Codec" and then the one "Input" whose "Number" is this input's.
int VideoInput::ApplyHostXml(const TiXmlElement& element, int flag, int stream) {
  if (stream == 0) {
    context::IContext* primary = GetContext(0);
    return primary != nullptr ? primary->OnHostMessage(element, flag, *this) : 0;
  }
  if (element.ValueStr() != "Context") return 0;
  context::IContext* context = GetContext(stream);
  if (context == nullptr) return 0;
  int codecResult = 0;
  if (const TiXmlElement* codec = element.FirstChildElement("Codec")) {
    codecResult = context->OnHostMessage(*codec, flag, *this);
  }
  int inputResult = 0;
  if (const TiXmlElement* video = element.FirstChildElement("Video")) {
    for (const TiXmlElement* input = video->FirstChildElement("Input"); input != nullptr;
         input = input->NextSiblingElement("Input")) {
      int number = 0;
      if (IntAttribute(*input, "Number", number) && number == number_) {
        inputResult = context->OnHostMessage(*input, flag, *this);
        break;
      }
    }
  }
  // The input's answer takes precedence: codec 2 with input 4 returns 4, codec 2 with input 0
  // returns 2.
  return inputResult != 0 ? inputResult : codecResult;
}

// "Input" and "AuxCommand" go to stream 0 as they are. A "Context" goes to the stream it names,
// which receives the first "Input" under "Video"; without that, nothing is sent.
void VideoInput::OnPtzXml(const TiXmlElement& element) {
  const std::string& name = element.ValueStr();
  if (name == "Input" || name == "AuxCommand") {
    if (context::IContext* primary = GetContext(0)) primary->OnAuxCommand(element);
    return;
  }
  int stream = 0;
  if (name != "Context" || !IntAttribute(element, "Number", stream)) return;
  const TiXmlElement* video = element.FirstChildElement("Video");
  const TiXmlElement* input = video != nullptr ? video->FirstChildElement("Input") : nullptr;
  if (input == nullptr) return;
  if (context::IContext* context = GetContext(stream)) context->OnAuxCommand(*input);
}

void VideoInput::SendBackchannelAudio(const void* data, uint32_t length) {
  if (context::IContext* primary = GetContext(0)) primary->SendBackchannelAudio(data, length);
}

void VideoInput::ApplyAudioInputXml(const TiXmlElement& element) {
  if (context::IContext* primary = GetContext(0)) primary->ApplyAudioInputXml(element);
}

void VideoInput::ApplyAudioOutputXml(const TiXmlElement& element) {
  if (context::IContext* primary = GetContext(0)) primary->ApplyAudioOutputXml(element);
}

std::unique_ptr<TiXmlElement> VideoInput::WriteAudioInputXml(int inputNumber) {
  context::IContext* primary = GetContext(0);
  return primary != nullptr ? primary->WriteAudioInputXml(inputNumber) : nullptr;
}

std::unique_ptr<TiXmlElement> VideoInput::WriteAudioOutputXml(int inputNumber) {
  context::IContext* primary = GetContext(0);
  return primary != nullptr ? primary->WriteAudioOutputXml(inputNumber) : nullptr;
}

void VideoInput::AddStreamInputXml(TiXmlElement& video, int stream) {
  // Looks the context up without making one, so writing the configuration never creates streams.
  context::IContext* context = FindContext(stream);
  if (context != nullptr && (context->AcceptsAudio() || context->hostEnabled)) context->AddInputConfigXml(video, *this);
}

void VideoInput::CollectEncoderCapabilities(std::map<int, context::StreamCapabilities>& table) {
  // Indexing the table adds an entry for a stream it lacks, and an existing entry is merged into.
  for (auto& [stream, context] : contexts_) context->MergeCapabilities(*this, table[stream]);
}

}  // namespace tessera::device
