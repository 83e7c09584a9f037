#pragma once
// What a client received of a camera's audio, checked by an outside decoder: the frames are written as the
// raw stream of their format and FFmpeg turns them into 16-bit samples at 8 kHz, mono, whose tone is then
// measured.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessera::testing {

enum class RawAudio {
  kMuLaw,     // G.711 mu-law, one byte a sample
  kG726Le32,  // G.726 at 32 kbit/s, the first code word in a byte's low bits (FFmpeg's "g726le")
  kAdts,      // AAC access units, each behind an ADTS header (see AdtsHeader)
};

// The file's samples as FFmpeg decodes them, at 8 kHz; nothing when FFmpeg fails.
std::optional<std::vector<int16_t>> DecodeAudioSamples(const std::string& path, RawAudio format);

// The 7-byte ADTS header of one AAC-LC access unit of that many bytes, mono, at a sample rate of the
// MPEG-4 table (16000: index 8), so that a raw access unit becomes a frame FFmpeg's "aac" input reads.
std::vector<uint8_t> AdtsHeader(std::size_t accessUnitBytes, unsigned sampleRateIndex);

// The frequency of a pure tone from the sign changes of its samples.
double ToneFrequency(std::span<const int16_t> samples, double sampleRate);

// How much of the samples' energy a sine of that frequency holds (a least-squares fit): near 1 for a clean
// tone, far less for one a decoder turned into noise.
double ToneShare(std::span<const int16_t> samples, double frequency, double sampleRate);

}  // namespace tessera::testing
