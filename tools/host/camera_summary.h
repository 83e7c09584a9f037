#pragma once
// One table of what the host learnt of its cameras, built only from what the plug-in sent it: the
// documents (address, identity, inputs and streams), the status events, the log lines and the frames.
// For each device its identity and connection, and for each channel its codec, picture size, transport
// and frame rate; for a camera that never connected, why, in words, with the line that said so.
// Fed from the plug-in's threads, read from the host's own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture_size.h"

namespace tessera::standin {

class CameraSummary {
 public:
  using Clock = std::chrono::steady_clock;
  // The window a channel's rate is taken over, and how long its first frames may come in bursts before.
  static constexpr Clock::duration kRateWindow = std::chrono::seconds(2);
  static constexpr Clock::duration kSettle = std::chrono::seconds(1);

  void Document(std::string_view xml);
  void Event(std::string_view xml);
  void LogLine(uint64_t level, std::string_view text);
  // A video frame of the channel: its Annex-B bytes, the camera-anchored time it carries and when it came.
  void Frame(uint64_t channel, std::span<const uint8_t> data, uint64_t seconds, uint16_t milliseconds,
             Clock::time_point arrival);

  // Every channel that the documents name has delivered for a whole rate window, and one was named.
  bool AllDelivering(Clock::time_point now) const;
  // Nothing will change soon: every channel delivers, or every device failed and waits to connect again.
  bool Settled(Clock::time_point now) const;
  bool AnyFrames() const;
  std::string Text(Clock::time_point now) const;

 private:
  struct Channel {
    bool named = false;  // a document lists its stream
    std::string codec;
    std::optional<PictureSize> size;
    uint64_t frames = 0;
    Clock::time_point first;
    std::deque<std::pair<Clock::time_point, int64_t>> recent;  // arrival, frame time in ms
  };
  struct Failure {
    int rank = 0;  // a more telling reason replaces a less telling one
    std::string reason;
    std::string line;
  };
  struct Device {
    std::string address;
    std::string port;
    std::string oem, model, serial, firmware;
    int32_t status = -1;
    bool reachedOverHttp = false;
    bool waitsToReconnect = false;
    Failure failure;
    std::map<uint64_t, Channel> channels;
  };

  bool Delivering(const Channel& channel, Clock::time_point now) const;
  static std::optional<double> Rate(const Channel& channel, Clock::time_point now);
  void NoteFailure(Device& device, int rank, std::string reason, std::string line);
  // The device whose address begins the line, when only one device has that address.
  Device* DeviceOfLine(std::string_view text);
  std::string TransportOf(const Device& device, uint64_t channel) const;

  mutable std::mutex mutex_;
  uint64_t pluginId_ = 0;
  std::map<uint32_t, Device> devices_;
  std::map<std::string, std::string> transports_;  // a stream's display name -> its transport's name
};

// The channel id of a stream: the plug-in's id, the device in the second byte, the input in the first,
// the stream in the top four bits.
uint64_t ChannelIdOf(uint64_t pluginId, uint32_t device, uint32_t input, uint32_t stream);

}  // namespace tessera::standin
