#pragma once
// A camera's RTSP side on loopback, driven by the test on its own thread: it accepts one connection,
// hands out each whole request it has read, and sends what the test scripts (answers, interleaved RTP,
// or RTP and RTCP datagrams to the client's UDP ports). Nothing here blocks. The RTP packets and sender
// reports below are those of one SSRC.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"

namespace tessera::testing {

using Bytes = std::vector<std::uint8_t>;

class ScriptedRtspServer {
 public:
  ScriptedRtspServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listen_, 4);
    port_ = LocalPort(listen_);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in any = LoopbackAddress(0);
    bind(udp_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  ~ScriptedRtspServer() {
    if (connection_ >= 0) close(connection_);
    close(listen_);
    close(udp_);
  }
  ScriptedRtspServer(const ScriptedRtspServer&) = delete;
  ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

  std::string Url(const std::string& path = "stream") const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::uint16_t Port() const { return port_; }
  std::uint16_t UdpPort() const { return LocalPort(udp_); }

  // The next whole request, or nothing yet.
  std::optional<std::string> Request() {
    Poll();
    // The client's own interleaved packets (receiver reports) travel on the same connection.
    while (buffer_.size() >= 4 && buffer_[0] == '$') {
      const std::size_t length = (static_cast<std::uint8_t>(buffer_[2]) << 8) | static_cast<std::uint8_t>(buffer_[3]);
      if (buffer_.size() < 4 + length) return std::nullopt;
      buffer_.erase(0, 4 + length);
      ++interleavedFromClient;
    }
    const auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t total = end + 4;
    if (const auto length = Header(buffer_.substr(0, end + 2), "Content-Length")) total += std::stoul(*length);
    if (buffer_.size() < total) return std::nullopt;
    std::string request = buffer_.substr(0, total);
    buffer_.erase(0, total);
    return request;
  }
  bool Connected() {
    Poll();
    return connection_ >= 0;
  }
  void CloseConnection() {
    Poll();
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }
  // Whatever arrived that is not taken as a request yet.
  std::string TakeRaw() {
    Poll();
    return std::exchange(buffer_, {});
  }

  // Loopback takes a scripted write whole; a short one, or one without a client, fails the test.
  void Send(const std::string& bytes) {
    ASSERT_GE(connection_, 0) << "no client connected";
    ASSERT_EQ(send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // An answer carrying the request's CSeq.
  void Reply(const std::string& request, const std::string& statusAndHeaders, const std::string& body = "") {
    std::string text = "RTSP/1.0 " + statusAndHeaders;
    if (const auto cseq = Header(request, "CSeq")) text += "\r\nCSeq: " + *cseq;
    if (!body.empty()) text += "\r\nContent-Length: " + std::to_string(body.size());
    Send(text + "\r\n\r\n" + body);
  }
  void SendInterleaved(std::uint8_t channel, const Bytes& packet) {
    std::string frame = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                         static_cast<char>(packet.size() & 0xFF)};
    frame.append(packet.begin(), packet.end());
    Send(frame);
  }
  void SendDatagram(std::uint16_t port, const Bytes& packet) {
    const sockaddr_in to = LoopbackAddress(port);
    sendto(udp_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The client's interleaved packets that Request stepped over.
  int interleavedFromClient = 0;

  static std::optional<std::string> Header(const std::string& message, const std::string& name) {
    std::size_t at = 0;
    while ((at = message.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (message.compare(at, name.size() + 1, name + ":") == 0) {
        const std::size_t end = message.find("\r\n", at);
        std::string value = message.substr(at + name.size() + 1, end - at - name.size() - 1);
        value.erase(0, value.find_first_not_of(' '));
        return value;
      }
    }
    return std::nullopt;
  }
  static std::string Method(const std::string& request) { return request.substr(0, request.find(' ')); }
  static std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

 private:
  void Poll() {
    if (connection_ < 0) {
      connection_ = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
      if (connection_ < 0) return;
      // Each scripted write is on the wire at once, not held back for the client's acknowledgement.
      const int on = 1;
      setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    char chunk[4096];
    ssize_t n = 0;
    while ((n = recv(connection_, chunk, sizeof chunk, 0)) > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int listen_ = -1;
  int connection_ = -1;
  int udp_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
};

// An RTP packet from SSRC 0x12345678.
inline Bytes RtpPacket(std::uint16_t sequence, std::uint32_t timestamp, const Bytes& payload, bool marker = false,
                       std::uint8_t payloadType = 96) {
  Bytes packet = {0x80,
                  static_cast<std::uint8_t>(payloadType | (marker ? 0x80 : 0)),
                  static_cast<std::uint8_t>(sequence >> 8),
                  static_cast<std::uint8_t>(sequence),
                  static_cast<std::uint8_t>(timestamp >> 24),
                  static_cast<std::uint8_t>(timestamp >> 16),
                  static_cast<std::uint8_t>(timestamp >> 8),
                  static_cast<std::uint8_t>(timestamp),
                  0x12,
                  0x34,
                  0x56,
                  0x78};
  packet.reserve(packet.size() + payload.size());
  for (const std::uint8_t byte : payload) packet.push_back(byte);
  return packet;
}

// An RTCP sender report of the same SSRC: the wall-clock second and the RTP timestamp that goes with it.
inline Bytes SenderReport(std::uint32_t unixSeconds, std::uint32_t rtpTimestamp) {
  Bytes packet = {0x80, 200, 0x00, 0x06};
  auto append = [&packet](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  append(0x12345678);
  append(unixSeconds + 2'208'988'800u);  // NTP counts from 1900
  append(0);
  append(rtpTimestamp);
  append(10);
  append(1000);
  return packet;
}

}  // namespace tessera::testing
