#include "support/audio_samples.h"

#include <cmath>
#include <numbers>

#include "child_process.h"

namespace tessera::testing {

namespace {

constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr std::size_t kAdtsHeaderBytes = 7;
constexpr unsigned kAacLcObjectType = 2;
constexpr unsigned kMonoChannels = 1;

}  // namespace

std::optional<std::vector<int16_t>> DecodeAudioSamples(const std::string& path, RawAudio format) {
  std::vector<std::string> arguments = {kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin"};
  switch (format) {
    case RawAudio::kMuLaw:
      arguments.insert(arguments.end(), {"-f", "mulaw", "-ar", "8000", "-ac", "1"});
      break;
    case RawAudio::kG726Le32:
      arguments.insert(arguments.end(), {"-f", "g726le", "-code_size", "4", "-sample_rate", "8000"});
      break;
    case RawAudio::kAdts:
      arguments.insert(arguments.end(), {"-f", "aac"});
      break;
  }
  arguments.insert(arguments.end(), {"-i", path, "-ar", "8000", "-ac", "1", "-f", "s16le", "-"});
  const auto output = camera::RunForOutput(arguments);
  if (!output) return std::nullopt;
  std::vector<int16_t> samples(output->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<uint8_t>((*output)[2 * i]);
    const auto high = static_cast<uint8_t>((*output)[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
  }
  return samples;
}

std::vector<uint8_t> AdtsHeader(std::size_t accessUnitBytes, unsigned sampleRateIndex) {
  const std::size_t frame = accessUnitBytes + kAdtsHeaderBytes;
  // ISO/IEC 14496-3 1.A.2: sync word, MPEG-4, layer 0, no CRC; profile, rate, channels; the frame's
  // length in 13 bits; a buffer fullness of 0x7FF (variable rate); one raw data block.
  return {0xFF,
          0xF1,
          static_cast<uint8_t>((kAacLcObjectType - 1) << 6 | (sampleRateIndex & 0xF) << 2 | kMonoChannels >> 2),
          static_cast<uint8_t>((kMonoChannels & 3) << 6 | (frame >> 11 & 0x3)),
          static_cast<uint8_t>(frame >> 3 & 0xFF),
          static_cast<uint8_t>((frame & 0x7) << 5 | 0x1F),
          0xFC};
}

double ToneFrequency(std::span<const int16_t> samples, double sampleRate) {
  if (samples.empty()) return 0;
  int crossings = 0;
  int previous = 0;
  for (const int16_t sample : samples) {
    if (sample == 0) continue;
    if (previous != 0 && (sample > 0) != (previous > 0)) ++crossings;
    previous = sample;
  }
  return crossings / 2.0 / (static_cast<double>(samples.size()) / sampleRate);
}

double ToneShare(std::span<const int16_t> samples, double frequency, double sampleRate) {
  double sine = 0;
  double cosine = 0;
  double energy = 0;
  const double step = 2 * std::numbers::pi * frequency / sampleRate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i];
    sine += x * std::sin(step * static_cast<double>(i));
    cosine += x * std::cos(step * static_cast<double>(i));
    energy += x * x;
  }
  if (energy == 0) return 0;
  const double n = static_cast<double>(samples.size());
  // A sine of amplitudes (2 sine / n, 2 cosine / n) holds n / 2 times their squares.
  return 2 * (sine * sine + cosine * cosine) / n / energy;
}

}  // namespace tessera::testing
