#include "rtsp/base_transport.h"

#include <cstring>
#include <vector>

namespace transport {

BaseTransport::BaseTransport(TransportSettings settings) : settings_(std::move(settings)) {}
BaseTransport::~BaseTransport() = default;

void BaseTransport::ResetTransport() {}

void BaseTransport::ReportStatus(EConnectionStatus status, EConnectionErrorCode error) const {
  if (settings_.onStatus) settings_.onStatus(status, error);
}

void BaseTransport::ReportError(int code, const std::string& text) const {
  if (settings_.onError) settings_.onError(code, text);
}

std::optional<tessera::rtsp::PortPair> BaseTransport::OpenMediaPorts(PacketSink&) { return std::nullopt; }
void BaseTransport::SetServerPorts(PacketSink&, tessera::rtsp::PortPair) {}

void BaseTransport::AttachChannels(PacketSink& sink, tessera::rtsp::ChannelPair channels) {
  DetachMedia(sink);
  lastChannel_ = -1;
  // A channel belongs to one subsession; a later SETUP that names it again takes it over.
  for (const std::uint8_t channel : {channels.rtp, channels.rtcp}) {
    const auto it = channels_.find(channel);
    if (it != channels_.end()) {
      PacketSink* previous = it->second.sink;
      const auto pair = channelOf_.find(previous);
      if (pair != channelOf_.end()) {
        channels_.erase(pair->second.rtp);
        channels_.erase(pair->second.rtcp);
        channelOf_.erase(pair);
      }
    }
  }
  channels_[channels.rtp] = Channel{&sink, false};
  channels_[channels.rtcp] = Channel{&sink, true};
  channelOf_[&sink] = channels;
}

void BaseTransport::DetachMedia(PacketSink& sink) {
  const auto it = channelOf_.find(&sink);
  if (it == channelOf_.end()) return;
  lastChannel_ = -1;
  channels_.erase(it->second.rtp);
  channels_.erase(it->second.rtcp);
  channelOf_.erase(it);
}

bool BaseTransport::SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  return SendFramed(sink, packet, true);
}

bool BaseTransport::SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  return SendFramed(sink, packet, false);
}

bool BaseTransport::SendFramed(PacketSink& sink, std::span<const std::uint8_t> packet, bool rtcp) {
  const auto it = channelOf_.find(&sink);
  if (it == channelOf_.end() || packet.size() > 0xFFFF) return false;
  const std::uint8_t header[4] = {'$', rtcp ? it->second.rtcp : it->second.rtp, static_cast<std::uint8_t>(packet.size() >> 8),
                                  static_cast<std::uint8_t>(packet.size())};
  // One write, so that the frame never interleaves with a request written between two halves.
  frame_.resize(sizeof header + packet.size());
  std::memcpy(frame_.data(), header, sizeof header);
  if (!packet.empty()) std::memcpy(frame_.data() + sizeof header, packet.data(), packet.size());
  return SendBytes(frame_);
}

void BaseTransport::DeliverInterleaved(std::uint8_t channel, std::span<const std::uint8_t> packet) {
  if (lastChannel_ != channel) {
    const auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    lastChannel_ = channel;
    lastSink_ = it->second;
  }
  // Copied first: the sink may detach itself, or attach other channels, from inside its handling.
  const Channel target = lastSink_;
  if (target.rtcp)
    target.sink->OnRtcpPacket(packet);
  else
    target.sink->OnRtpPacket(packet);
}

}  // namespace transport
