#include "rtsp/base_transport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace transport {
namespace {

// A transport with no connection of its own: only its channel table is used.
class TableOnly : public BaseTransport {
 public:
  TableOnly() : BaseTransport(TransportSettings{}) {}
  const char* Name() const override { return "TableOnly"; }
  bool IsStreamBased() const override { return true; }
  void OpenConnection() override {}
  bool IsOpen() const override { return false; }
  bool SendBytes(std::span<const std::uint8_t>) override { return false; }
};

class Recorder : public PacketSink {
 public:
  explicit Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void OnRtpPacket(std::span<const std::uint8_t> packet) override { Note("rtp", packet); }
  void OnRtcpPacket(std::span<const std::uint8_t> packet) override { Note("rtcp", packet); }
  std::function<void()> onPacket;

 private:
  void Note(const char* kind, std::span<const std::uint8_t> packet) {
    log_.push_back(name_ + " " + kind + " " + std::to_string(packet.empty() ? -1 : packet[0]));
    if (onPacket) onPacket();
  }
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(BaseTransport, InterleavedPacketsReachTheSinkThatHoldsTheirChannelNow) {
  std::vector<std::string> log;
  Recorder a("a", log);
  Recorder b("b", log);
  TableOnly transport;
  const auto deliver = [&](std::uint8_t channel) {
    const std::array<std::uint8_t, 1> packet{channel};
    transport.DeliverInterleaved(channel, packet);
  };

  transport.AttachChannels(a, {0, 1});
  transport.AttachChannels(b, {2, 3});
  for (const std::uint8_t channel : {0, 0, 1, 2, 2, 3, 0, 4}) deliver(channel);
  EXPECT_EQ(log,
            (std::vector<std::string>{"a rtp 0", "a rtp 0", "a rtcp 1", "b rtp 2", "b rtp 2", "b rtcp 3", "a rtp 0"}));

  // A SETUP that names channel 0 again gives it to b and takes a's pair; a detached sink gets nothing.
  log.clear();
  deliver(0);
  transport.AttachChannels(b, {0, 1});
  for (const std::uint8_t channel : {0, 1, 2, 3}) deliver(channel);
  transport.DetachMedia(b);
  deliver(0);
  deliver(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a rtp 0", "b rtp 0", "b rtcp 1"}));

  // A sink that detaches itself while it takes a packet receives no later one of that channel.
  log.clear();
  transport.AttachChannels(a, {0, 1});
  a.onPacket = [&] { transport.DetachMedia(a); };
  deliver(0);
  deliver(0);
  EXPECT_EQ(log, (std::vector<std::string>{"a rtp 0"}));
}

}  // namespace
}  // namespace transport
