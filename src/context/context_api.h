#pragma once
// The controller of one stream of a camera input, as the input and the device drive it. Stream 0 of an
// input is the primary context, which adds audio and imaging; the other streams carry the input's other
// profiles. The input creates its contexts through an IContextFactory and owns them; the profile fields
// below are written by the device when it hands profiles out, and read back on every pass.

#include <cstdint>
#include <memory>
#include <string>

#include "context/encoder_capabilities.h"
#include "context/video_source_summary.h"
#include "platform/descriptor_set.h"

class TiXmlElement;
class SocketRetryMonitor;
class tt__Profile;
class tr2__MediaProfile;

namespace tessera::context {

// Encoder codes shared by the inputs and the contexts.
enum EncoderCode : int {
  kEncoderNone = -1,
  kEncoderJpeg = 0,
  kEncoderMpeg4 = 4,
  kEncoderH264 = 5,
  kEncoderH265 = 6,
};

// What a context asks of the input it belongs to.
class ContextInput {
 public:
  virtual int GetInputNumber() const = 0;
  virtual uint32_t GetDeviceNumber() const = 0;
  virtual bool ReserveEncoder(int codec, int stream) = 0;
  virtual void ReleaseEncoder(int stream) = 0;
  // Hands a motion change to every context of the input.
  virtual void DispatchMotion(bool active, int64_t unixSeconds, int64_t microseconds) = 0;

 protected:
  ~ContextInput() = default;
};

// What the recording retrieval takes of a stream: the size, frame rate and type its video encoder gave,
// the transport and tunnel port chosen when its stream was last opened (0 before), and its name.
struct StreamTraits {
  int width = 0;
  int height = 0;
  int frameRate = 0;
  int encoderType = kEncoderNone;
  uint32_t transportType = 0;
  uint16_t tunnelPort = 0;
  std::string name;
};

class IContext {
 public:
  virtual ~IContext() = default;

  // Drops the queued requests, closes the stream and frees the encoder; the object stays reusable.
  // With resetMetadata the metadata track's framing starts afresh.
  virtual void Close(bool resetMetadata) = 0;

  // Adds the stream's descriptors and runs its due work; the highest descriptor or -1.
  virtual int FdSet(tessera::platform::DescriptorSet& read, tessera::platform::DescriptorSet& write,
                    tessera::platform::DescriptorSet& error) = 0;
  // Non-zero when the host must be told of a change.
  virtual int Perform(const tessera::platform::DescriptorSet& read, const tessera::platform::DescriptorSet& write,
                      const tessera::platform::DescriptorSet& error) = 0;
  virtual void CheckTimeouts(uint64_t unixSeconds, uint16_t milliseconds) = 0;
  // The input was given another number: what the context derives from it is brought up to date.
  virtual void InputNumberChanged() = 0;
  virtual void StartProfileRequests() = 0;
  virtual void BeginMediaPlayback() = 0;
  // The reconnect pacing of the stream.
  virtual SocketRetryMonitor& ReconnectMonitor() = 0;

  // The context's SOAP queue: holds a request; has one on the wire; waits for the turn; take the turn.
  virtual bool HasQueuedSoapCalls() const = 0;
  virtual bool SoapQueueStarted() const = 0;
  virtual bool SoapQueueWaiting() const = 0;
  virtual void ResumeSoapQueue() = 0;

  virtual void SetMotionState(bool active, int64_t unixSeconds, int64_t microseconds) = 0;
  virtual void SelectEventSource1(const tt__Profile& profile) = 0;
  virtual void SelectEventSource2(const tr2__MediaProfile& profile) = 0;
  virtual void SendBackchannelAudio(const void* data, uint32_t length) = 0;
  virtual bool AcceptsAudio() const = 0;

  // Host documents. The audio operations do something only on the primary context.
  virtual int OnHostMessage(const TiXmlElement& element, int flag, ContextInput& input) = 0;
  virtual void OnAuxCommand(const TiXmlElement& element) = 0;
  virtual void AddInputConfigXml(TiXmlElement& video, ContextInput& input) = 0;
  virtual void WriteChannelXml(TiXmlElement& encoder, int encoderNumber, ContextInput& input,
                               StreamCapabilities& capabilities, bool& found, bool& running) = 0;
  virtual void WriteAudioChannelXml(TiXmlElement& encoder, int encoderNumber, ContextInput& input, bool& found,
                                    bool& running) = 0;
  virtual void WriteAudioOutputChannelXml(TiXmlElement& encoder, int hostNumber, int audioSourceCount) = 0;
  virtual void WritePtzConfigXml(TiXmlElement& device, ContextInput& input) = 0;
  virtual void ReportAuxCommands() = 0;
  virtual void MergeCapabilities(ContextInput& input, StreamCapabilities& capabilities) = 0;
  virtual std::unique_ptr<TiXmlElement> WriteAudioInputXml(int inputNumber) = 0;
  virtual std::unique_ptr<TiXmlElement> WriteAudioOutputXml(int inputNumber) = 0;
  virtual void ApplyAudioInputXml(const TiXmlElement& element) = 0;
  virtual void ApplyAudioOutputXml(const TiXmlElement& element) = 0;
  virtual StreamTraits Traits() const { return {}; }

  // Set when a profile is assigned.
  std::string profileToken;
  int encoderCode = kEncoderNone;
  std::string analyticsToken;
  std::string analyticsName;
  // Media2 profiles only.
  std::string videoEncoderToken;
  VideoSourceSummary sourceSummary;
  std::string ptzNodeToken;
  std::string audioEncoding;
  std::string audioEncoderToken;
  std::string audioSourceToken;
  std::string audioDecoderToken;
  std::string audioOutputToken;

  // Read on every pass: both host switches on means the stream is to run. hostEnabled: the host has
  // configured the stream (always so for stream 0); hostWanted: the host's Enabled attribute.
  bool hostEnabled = false;
  bool hostWanted = true;
  // Set at construction; the input clears it when it starts the profile requests of a switched-off stream.
  bool profileRestartRequested = true;
  bool streamOpen = false;
  std::string streamUri;
};

// Makes the context of one stream of an input: the primary context for stream 0.
class IContextFactory {
 public:
  virtual std::unique_ptr<IContext> CreateContext(ContextInput& input, int stream) = 0;

 protected:
  ~IContextFactory() = default;
};

}  // namespace tessera::context
