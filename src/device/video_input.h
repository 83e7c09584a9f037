#pragma once
// One camera video source served by a device: the stream contexts of its profiles by stream number
// (stream 0 the primary one), the token of the source, the tokens of its profiles' source
// configurations, and per stream the encoder slot that the contexts reserve when they start.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context/context_api.h"
#include "context/encoder_capabilities.h"
#include "platform/descriptor_set.h"
#include "platform/event_loop.h"

class TiXmlElement;
class tt__Profile;
class tr2__MediaProfile;

namespace tessera::device {

// Stream numbers travel in four bits of a channel id.
inline constexpr int kMaxStreams = 16;

// What an input asks of its device.
class InputOwner {
 public:
  virtual bool IsEnabled() const = 0;
  virtual bool InputsConfigured() const = 0;
  virtual uint64_t ReconnectSeconds() const = 0;
  virtual const std::string& CameraAddress() const = 0;
  virtual uint32_t DeviceNumber() const = 0;
  // Null while the stream contexts are not available.
  virtual context::IContextFactory* Contexts() const = 0;

 protected:
  ~InputOwner() = default;
};

struct EncoderSlot {
  std::string sourceConfigurationToken;
  int codec = context::kEncoderNone;
  int jpegCount = 0;
  int mpeg4Count = 0;
  int h264Count = 0;
  int h265Count = 0;
};

class VideoInput : public context::ContextInput {
 public:
  VideoInput(int number, InputOwner& owner);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  int GetInputNumber() const override { return number_; }
  void SetInputNumber(int number);
  uint32_t GetDeviceNumber() const override { return owner_.DeviceNumber(); }

  // The stream's context, made on first use; null for a stream outside 0..15 or while contexts are
  // not available.
  context::IContext* GetContext(int stream);
  // The stream's context when it exists.
  context::IContext* FindContext(int stream) const;
  const std::map<int, std::unique_ptr<context::IContext>>& Contexts() const { return contexts_; }

  void CloseContexts();
  int PrepareIo(platform::DescriptorSet& read, platform::DescriptorSet& write, platform::DescriptorSet& error);
  int ProcessIo(const platform::DescriptorSet& read, const platform::DescriptorSet& write,
                const platform::DescriptorSet& error);
  void Tick(uint64_t unixSeconds, uint64_t milliseconds);
  // Reaches every context when the token is empty, is the input's source or one of its configurations.
  void DispatchEvent(bool active, int64_t unixSeconds, int64_t microseconds, const std::string& sourceToken);
  bool HasActiveSoapRequest() const;
  bool ResumeWaitingSoapQueue();

  void DispatchMotion(bool active, int64_t unixSeconds, int64_t microseconds) override {
    DispatchEvent(active, unixSeconds, microseconds, {});
  }
  bool ReserveEncoder(int codec, int stream) override;
  void ReleaseEncoder(int stream) override;
  const std::map<int, EncoderSlot>& EncoderSlots() const { return slots_; }

  // Host documents.
  int ApplyHostXml(const TiXmlElement& element, int flag, int stream);
  void OnPtzXml(const TiXmlElement& element);
  void SendBackchannelAudio(const void* data, uint32_t length);
  void ApplyAudioInputXml(const TiXmlElement& element);
  void ApplyAudioOutputXml(const TiXmlElement& element);
  std::unique_ptr<TiXmlElement> WriteAudioInputXml(int inputNumber);
  std::unique_ptr<TiXmlElement> WriteAudioOutputXml(int inputNumber);
  void AddStreamInputXml(TiXmlElement& video, int stream);
  void CollectEncoderCapabilities(std::map<int, context::StreamCapabilities>& table);

  // Profiles: stream 0 takes the profile whose token is streamZeroToken, the others the streams from 1 on.
  void AssignMedia1Profiles(const std::vector<tt__Profile*>& profiles, const std::string& streamZeroToken,
                            const std::string& sourceToken);
  void AssignMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles, const std::string& streamZeroToken,
                            const std::string& sourceToken);
  static void ApplyMedia2Profile(context::IContext& context, const tr2__MediaProfile& profile);

  const std::string& SourceToken() const { return sourceToken_; }
  const std::set<std::string>& SourceConfigurationTokens() const { return configurationTokens_; }

 private:
  EncoderSlot& SlotFor(int stream, const std::string& configurationToken);
  // Calls f(context) for every context in ascending stream number, as a walk over contexts_ would,
  // without visiting the map's nodes: a context made during the walk is reached when its stream is
  // higher than the one being visited.
  template <typename F>
  void ForEachContext(F&& f) {
    for (uint32_t left = present_; left != 0;) {
      const int stream = std::countr_zero(left);
      f(*byStream_[stream]);
      left = present_ & ~((2u << stream) - 1);
    }
  }

  int number_;
  InputOwner& owner_;
  std::map<int, std::unique_ptr<context::IContext>> contexts_;
  // The contexts of contexts_ by stream number and a bit for each present one: what every pass of the
  // processing loop walks.
  std::array<context::IContext*, kMaxStreams> byStream_{};
  uint32_t present_ = 0;
  // Marks the device when a context's back-off lets it try again.
  platform::LoopTimer retryTimer_;
  std::string sourceToken_;
  std::set<std::string> configurationTokens_;
  std::map<int, EncoderSlot> slots_;
};

}  // namespace tessera::device
