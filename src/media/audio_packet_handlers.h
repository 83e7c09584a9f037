#pragma once
// The audio members of the packet handler family. Each unit the RTSP layer delivers becomes what the host
// plays, in place at the start of the audio receive buffer: G.711 A-law and 16-bit linear audio become
// mu-law, G.726 code words are repacked from the order cameras send them (first code word in the most
// significant bits) into the RFC 3551 order, and an AAC access unit gets an RFC 3640 AU-header section in
// front. HandleFrame answers the bytes of the converted unit, or 0 for a unit that was dropped.

#include <cstdint>
#include <span>

#include "media/packet_handler.h"

// G.711 mu-law out; A-law input when aLawInput.
class PcmMuLawAudioPacketHandler : public AudioMediaSessionPacketHandler {
 public:
  PcmMuLawAudioPacketHandler(ZKRTSP::IMediaBuffer& buffer, bool aLaw);
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;

  const bool aLawInput;
};

// Network-order 16-bit linear samples, encoded as mu-law: half the bytes.
class L16AudioPacketHandler : public AudioMediaSessionPacketHandler {
 public:
  explicit L16AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer);
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  // Exchanges the two bytes of every 16-bit sample; a trailing odd byte stays.
  static void SwapBytes(std::span<std::uint8_t> bytes);
};

// G.726 at 16, 24, 32 or 40 kbit/s: code words of bitsPerWord bits, repacked group by group.
class G726AudioPacketHandler : public AudioMediaSessionPacketHandler {
 public:
  G726AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer, const char* name, std::uint32_t bitsPerWord);
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
  // Rewrites whole groups of code words in place from most-significant-first to least-significant-first.
  static void Repack(std::span<std::uint8_t> bytes, std::uint32_t bitsPerWord);

 private:
  std::uint32_t bitsPerWord_;
};

class G726_16AudioPacketHandler : public G726AudioPacketHandler {
 public:
  explicit G726_16AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer)
      : G726AudioPacketHandler(buffer, "Generic G726-16 audio", 2) {}
};
class G726_24AudioPacketHandler : public G726AudioPacketHandler {
 public:
  explicit G726_24AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer) : G726AudioPacketHandler(buffer, "G726-24", 3) {}
};
class G726_32AudioPacketHandler : public G726AudioPacketHandler {
 public:
  explicit G726_32AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer) : G726AudioPacketHandler(buffer, "G726-32", 4) {}
};
class G726_40AudioPacketHandler : public G726AudioPacketHandler {
 public:
  explicit G726_40AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer) : G726AudioPacketHandler(buffer, "G726-40", 5) {}
};

// One AAC access unit per unit (the RTSP layer has taken the RTP AU headers off), sent on with a section
// of one AU header (13-bit AU-size, 3-bit AU-Index) in front.
class AACAudioPacketHandler : public AudioMediaSessionPacketHandler {
 public:
  static constexpr std::uint32_t kHeaderBytes = 4;
  // The 13-bit AU-size holds less than this.
  static constexpr std::uint32_t kMaxUnitBytes = 8192;

  explicit AACAudioPacketHandler(ZKRTSP::IMediaBuffer& buffer);
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t time) override;
};
