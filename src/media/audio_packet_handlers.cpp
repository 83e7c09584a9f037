#include "media/audio_packet_handlers.h"

#include <cstring>

#include "media/g711.h"

namespace {

constexpr std::uint32_t kBitsPerByte = 8;
constexpr std::uint32_t kPcmCode = 0;
constexpr std::uint32_t kAacCode = 4;
constexpr std::uint32_t kG726Code = 5;
constexpr std::uint32_t kG726SampleRate = 8000;

// The granted bytes of a unit of size bytes at the start of the buffer; empty without storage.
std::span<std::uint8_t> Granted(ZKRTSP::IMediaBuffer& buffer, std::uint32_t size) {
  std::uint32_t granted = 0;
  std::uint8_t* bytes = buffer.GetBuffer(size, granted);
  if (bytes == nullptr) return {};
  return {bytes, granted};
}

}  // namespace

PcmMuLawAudioPacketHandler::PcmMuLawAudioPacketHandler(ZKRTSP::IMediaBuffer& buffer, bool aLaw)
    : AudioMediaSessionPacketHandler(buffer, kCodecAudio, "PCM-MuLaw", kPcmCode), aLawInput(aLaw) {}

std::uint32_t PcmMuLawAudioPacketHandler::HandleFrame(std::uint32_t size, std::int64_t) {
  const std::span<std::uint8_t> bytes = Granted(buffer, size);
  if (bytes.empty()) return 0;
  if (aLawInput) G711ALawBufferToMuLaw(bytes.data(), bytes.data(), bytes.size());
  TrackFrameSize(static_cast<std::uint32_t>(bytes.size()));
  if (encodingCode != kPcmCode) {
    encodingCode = kPcmCode;
    formatChanged = true;
  }
  return static_cast<std::uint32_t>(bytes.size());
}

L16AudioPacketHandler::L16AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : AudioMediaSessionPacketHandler(buffer, kCodecAudio, "L16", kPcmCode) {}

void L16AudioPacketHandler::SwapBytes(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

std::uint32_t L16AudioPacketHandler::HandleFrame(std::uint32_t size, std::int64_t) {
  const std::span<std::uint8_t> bytes = Granted(buffer, size);
  if (bytes.empty()) return 0;
  // Network order to host order, then encoded in place: output byte i comes from input bytes 2i and 2i + 1,
  // so it never overtakes what is still to be read, whatever the size of the unit.
  SwapBytes(bytes);
  TrackFrameSize(static_cast<std::uint32_t>(bytes.size()));
  return static_cast<std::uint32_t>(G711LinearBufferToMuLaw(bytes.data(), bytes.data(), bytes.size()));
}

G726AudioPacketHandler::G726AudioPacketHandler(ZKRTSP::IMediaBuffer& buffer, const char* name,
                                               std::uint32_t bitsPerWord)
    : AudioMediaSessionPacketHandler(buffer, kCodecAudio, name, kG726Code), bitsPerWord_(bitsPerWord) {
  formatChanged = true;
}

void G726AudioPacketHandler::Repack(std::span<std::uint8_t> bytes, std::uint32_t bitsPerWord) {
  if (bitsPerWord == 0 || bitsPerWord > kBitsPerByte) return;
  // A group is the fewest whole bytes that hold whole code words: bitsPerWord bytes of 8 words, or one
  // byte when the words divide it.
  const std::uint32_t groupBytes = kBitsPerByte % bitsPerWord == 0 ? 1 : bitsPerWord;
  const std::uint32_t words = groupBytes * kBitsPerByte / bitsPerWord;
  const std::uint64_t mask = (std::uint64_t{1} << bitsPerWord) - 1;
  for (std::size_t at = 0; at + groupBytes <= bytes.size(); at += groupBytes) {
    std::uint64_t in = 0;
    for (std::uint32_t i = 0; i < groupBytes; ++i) in = in << kBitsPerByte | bytes[at + i];
    std::uint64_t out = 0;
    const std::uint32_t groupBits = groupBytes * kBitsPerByte;
    for (std::uint32_t k = 0; k < words; ++k) {
      const std::uint64_t word = in >> (groupBits - bitsPerWord * (k + 1)) & mask;
      out |= word << (bitsPerWord * k);
    }
    for (std::uint32_t i = 0; i < groupBytes; ++i) bytes[at + i] = static_cast<std::uint8_t>(out >> (kBitsPerByte * i));
  }
}

std::uint32_t G726AudioPacketHandler::HandleFrame(std::uint32_t size, std::int64_t) {
  const std::span<std::uint8_t> bytes = Granted(buffer, size);
  bitrate = bitsPerWord_ * kG726SampleRate;
  if (bytes.empty()) return 0;
  TrackFrameSize(static_cast<std::uint32_t>(bytes.size()) * kBitsPerByte / bitsPerWord_);
  Repack(bytes, bitsPerWord_);
  return static_cast<std::uint32_t>(bytes.size());
}

AACAudioPacketHandler::AACAudioPacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : AudioMediaSessionPacketHandler(buffer, kCodecAudio, "AAC", kAacCode) {
  formatChanged = true;
}

std::uint32_t AACAudioPacketHandler::HandleFrame(std::uint32_t size, std::int64_t) {
  // An AU-size that does not fit its 13 bits would name another size than the unit's; such a unit goes.
  if (size == 0 || size >= kMaxUnitBytes) return 0;
  const std::span<std::uint8_t> bytes = Granted(buffer, size + kHeaderBytes);
  // Without the room for the header the unit cannot be sent in the form the host reads.
  if (bytes.size() != size + kHeaderBytes) return 0;
  std::memmove(bytes.data() + kHeaderBytes, bytes.data(), size);
  const std::uint32_t auSize = size * kBitsPerByte;  // AU-size in the top 13 bits, AU-Index 0
  bytes[0] = 0x00;
  bytes[1] = 0x10;  // AU-headers-length: one header of 16 bits
  bytes[2] = static_cast<std::uint8_t>(auSize >> kBitsPerByte);
  bytes[3] = static_cast<std::uint8_t>(auSize);
  return size + kHeaderBytes;
}
