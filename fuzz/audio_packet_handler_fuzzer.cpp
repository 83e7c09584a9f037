// Audio units through every audio packet handler, in pieces (exact_buffer.h): the operation byte picks
// the handler (PCMU, PCMA, L16, G726-16/24/32/40, AAC) and, with its top bit, resets it first. Nothing
// reads or writes past the buffer; every answer fits it and has the size the payload format gives.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exact_buffer.h"
#include "media/audio_packet_handlers.h"

using tessera::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessera::fuzz::ExactBuffer audio;
  std::vector<std::unique_ptr<AudioMediaSessionPacketHandler>> handlers;
  handlers.push_back(std::make_unique<PcmMuLawAudioPacketHandler>(audio, false));
  handlers.push_back(std::make_unique<PcmMuLawAudioPacketHandler>(audio, true));
  handlers.push_back(std::make_unique<L16AudioPacketHandler>(audio));
  handlers.push_back(std::make_unique<G726_16AudioPacketHandler>(audio));
  handlers.push_back(std::make_unique<G726_24AudioPacketHandler>(audio));
  handlers.push_back(std::make_unique<G726_32AudioPacketHandler>(audio));
  handlers.push_back(std::make_unique<G726_40AudioPacketHandler>(audio));
  handlers.push_back(std::make_unique<AACAudioPacketHandler>(audio));
  tessera::fuzz::ForEachPiece(data, size, [&](std::uint8_t op, const std::uint8_t* unit, std::size_t length) {
    const std::size_t which = (op & 0x7F) % handlers.size();
    AudioMediaSessionPacketHandler& handler = *handlers[which];
    if ((op & 0x80) != 0) handler.Reset();
    if (length == 0) return;
    std::uint32_t granted = 0;
    std::uint8_t* target = audio.GetBuffer(static_cast<std::uint32_t>(length), granted);
    std::memcpy(target, unit, granted);
    const std::uint32_t n = handler.HandleFrame(granted, 0);
    Check(n <= audio.Size());
    if (which == 2)
      Check(n == granted / 2);
    else if (which == 7)
      Check(n == 0 || (n == granted + 4 && std::memcmp(audio.Data() + 4, unit, granted) == 0));
    else
      Check(n == granted);
    if (which == 0 && n != 0) Check(std::memcmp(audio.Data(), unit, n) == 0);
  });
  return 0;
}
