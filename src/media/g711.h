#pragma once
// G.711 conversions (ITU-T G.711): A-law and 16-bit linear samples to mu-law, one sample or a buffer at a
// time. Every buffer conversion may run in place: no output byte is written ahead of the input it comes from.

#include <cstddef>
#include <cstdint>

std::uint8_t G711ALawToMuLaw(std::uint8_t alaw);
std::uint8_t G711LinearToMuLaw(std::int16_t sample);

// length A-law bytes in, length mu-law bytes out; answers the bytes written.
std::size_t G711ALawBufferToMuLaw(std::uint8_t* destination, const std::uint8_t* source, std::size_t length);
// length bytes of host-order 16-bit samples in (a trailing odd byte is ignored), length / 2 mu-law bytes out.
std::size_t G711LinearBufferToMuLaw(std::uint8_t* destination, const std::uint8_t* source, std::size_t length);
