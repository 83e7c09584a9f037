// The audio members of the packet handler family, against the G.711 tables and the packings of the
// payload formats.

#include "media/audio_packet_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/g711.h"
#include "media/media_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoders of ITU-T G.711, written from the standard, to judge what the encoders chose.
int MuLawToLinear(std::uint8_t code) {
  const int u = ~code & 0xFF;
  const int magnitude = ((((u & 0x0F) << 3) + 132) << ((u >> 4) & 7)) - 132;
  return (u & 0x80) ? -magnitude : magnitude;
}
int ALawToLinear(std::uint8_t code) {
  const int a = code ^ 0x55;
  const int exponent = (a >> 4) & 7;
  const int mantissa = a & 0x0F;
  const int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return (a & 0x80) ? magnitude : -magnitude;
}

// Writes a unit into the handler's buffer as the RTSP layer does and runs it through.
struct Fed {
  std::uint32_t length;
  Bytes out;
};
Fed Feed(MediaSessionPacketHandler& handler, ZKRTSP::MediaBuffer& buffer, const Bytes& unit) {
  std::uint8_t* storage = buffer.Reserve(static_cast<std::uint32_t>(unit.size()));
  if (!unit.empty()) std::memcpy(storage, unit.data(), unit.size());
  const std::uint32_t length = handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), 0);
  return {length, Bytes(buffer.Data(), buffer.Data() + length)};
}

TEST(G711, ALawToMuLawKeepsEveryCodesSignAndLevel) {
  EXPECT_EQ(G711ALawToMuLaw(0xD5), 0xFE);
  EXPECT_EQ(G711ALawToMuLaw(0x55), 0x7E);
  for (int a = 0; a < 256; ++a) {
    const int linear = ALawToLinear(static_cast<std::uint8_t>(a));
    const int converted = MuLawToLinear(G711ALawToMuLaw(static_cast<std::uint8_t>(a)));
    EXPECT_EQ(linear < 0, converted < 0) << a;
    // The mu-law step at that level (1/16 of it) bounds the error; near zero, both codes' smallest steps.
    EXPECT_LE(std::abs(converted - linear), std::max(16, std::abs(linear) / 16)) << a;
  }
}

TEST(G711, LinearToMuLawPicksTheNearestLevelAndClipsAtTheTop) {
  EXPECT_EQ(G711LinearToMuLaw(0x7FFF), 0x80);
  EXPECT_EQ(G711LinearToMuLaw(-0x8000), 0x00);
  EXPECT_EQ(G711LinearToMuLaw(0), 0xFF);
  for (int s = -32000; s <= 32000; s += 7) {
    const int decoded = MuLawToLinear(G711LinearToMuLaw(static_cast<std::int16_t>(s)));
    // Each segment's step is 2^(exponent + 3); the chosen level is within one step of the sample.
    const int step = 8 << std::max(0, static_cast<int>(std::log2((std::abs(s) + 132) >> 7)));
    EXPECT_LE(std::abs(decoded - s), step) << s;
  }
}

TEST(AudioPacketHandlers, ConvertUnitsInPlace) {
  const struct {
    const char* name;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"PCMU", {0x00, 0x7F, 0xFF}, {0x00, 0x7F, 0xFF}},
      {"PCMA", {0xD5, 0x55}, {0xFE, 0x7E}},
      {"L16", {0x7F, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x01}, {0x80, 0xFF, 0x00}},
      {"G726-32", {0x1E, 0xA5}, {0xE1, 0x5A}},
      {"G726-16", {0x1B, 0x1B}, {0xE4, 0xE4}},
      // Code words 0..7 from the top of a 24-bit group, then 0..7 from bit 0 of a little-endian group; the
      // two bytes after the whole group stay.
      {"G726-24", {0x05, 0x39, 0x77, 0xAB, 0xCD}, {0x88, 0xC6, 0xFA, 0xAB, 0xCD}},
      // Code words 0..7 of 5 bits: 00000 00001 00010 00011 00100 00101 00110 00111.
      {"G726-40", {0x00, 0x44, 0x32, 0x14, 0xC7}, {0x20, 0x88, 0x41, 0x8A, 0x39}},
  };
  for (const auto& c : cases) {
    ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
    std::unique_ptr<AudioMediaSessionPacketHandler> handler;
    const std::string name = c.name;
    if (name == "PCMU" || name == "PCMA")
      handler = std::make_unique<PcmMuLawAudioPacketHandler>(buffer, name == "PCMA");
    if (name == "L16") handler = std::make_unique<L16AudioPacketHandler>(buffer);
    if (name == "G726-16") handler = std::make_unique<G726_16AudioPacketHandler>(buffer);
    if (name == "G726-24") handler = std::make_unique<G726_24AudioPacketHandler>(buffer);
    if (name == "G726-32") handler = std::make_unique<G726_32AudioPacketHandler>(buffer);
    if (name == "G726-40") handler = std::make_unique<G726_40AudioPacketHandler>(buffer);
    ASSERT_TRUE(handler) << name;
    const Fed fed = Feed(*handler, buffer, c.in);
    EXPECT_EQ(fed.length, c.out.size()) << name;
    EXPECT_EQ(fed.out, c.out) << name;
    EXPECT_EQ(handler->GetCodec(), kCodecAudio) << name;
  }
}

TEST(AudioPacketHandlers, NameEncodingAndBitrateOfEachMember) {
  ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
  const struct {
    std::unique_ptr<AudioMediaSessionPacketHandler> handler;
    const char* encodingName;
    std::uint32_t encodingCode;
    bool formatChangedAtStart;
    std::uint32_t bitrate;
  } cases[] = {
      {std::make_unique<PcmMuLawAudioPacketHandler>(buffer, false), "PCM-MuLaw", 0, false, 0},
      {std::make_unique<PcmMuLawAudioPacketHandler>(buffer, true), "PCM-MuLaw", 0, false, 0},
      {std::make_unique<L16AudioPacketHandler>(buffer), "L16", 0, false, 0},
      {std::make_unique<G726_16AudioPacketHandler>(buffer), "Generic G726-16 audio", 5, true, 16000},
      {std::make_unique<G726_24AudioPacketHandler>(buffer), "G726-24", 5, true, 24000},
      {std::make_unique<G726_32AudioPacketHandler>(buffer), "G726-32", 5, true, 32000},
      {std::make_unique<G726_40AudioPacketHandler>(buffer), "G726-40", 5, true, 40000},
      {std::make_unique<AACAudioPacketHandler>(buffer), "AAC", 4, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.handler->encodingName, c.encodingName);
    EXPECT_EQ(c.handler->encodingCode, c.encodingCode) << c.encodingName;
    EXPECT_EQ(c.handler->formatChanged, c.formatChangedAtStart) << c.encodingName;
    Feed(*c.handler, buffer, Bytes(160, 0x55));
    EXPECT_EQ(c.handler->bitrate, c.bitrate) << c.encodingName;
    c.handler->Reset();
    EXPECT_EQ(c.handler->bitrate, 0u);
    EXPECT_EQ(c.handler->sampleRate, 8000u);
    EXPECT_EQ(c.handler->encodingCode, 0u);
    EXPECT_EQ(c.handler->samplesPerFrame, 1024u);
    EXPECT_EQ(c.handler->channelCount, 1u);
  }
}

TEST(AudioPacketHandlers, AFrameSizeThatMovesMoreThanEightSamplesIsAFormatChange) {
  ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
  G726_24AudioPacketHandler handler(buffer);
  const struct {
    std::size_t bytes;
    std::uint32_t samples;
    bool changed;
  } steps[] = {{160, 426, true}, {162, 432, false}, {171, 456, true}, {171, 456, false}};
  for (const auto& s : steps) {
    handler.formatChanged = false;
    Feed(handler, buffer, Bytes(s.bytes, 0));
    EXPECT_EQ(handler.samplesPerFrame, s.samples) << s.bytes;
    EXPECT_EQ(handler.formatChanged, s.changed) << s.bytes;
  }
}

TEST(AudioPacketHandlers, AnL16UnitOfAnySizeTheBufferHoldsIsEncodedWhole) {
  // Past 16,384 bytes the samples' mu-law codes still come out in order, each from its own sample.
  for (const std::size_t size : {640u, 20000u, 65536u}) {
    ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
    L16AudioPacketHandler handler(buffer);
    Bytes unit(size);
    Bytes expected(size / 2);
    for (std::size_t i = 0; i < size / 2; ++i) {
      const auto sample = static_cast<std::int16_t>(std::lround(20000 * std::sin(static_cast<double>(i) / 7)));
      unit[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
      unit[2 * i + 1] = static_cast<std::uint8_t>(sample);
      expected[i] = G711LinearToMuLaw(sample);
    }
    const Fed fed = Feed(handler, buffer, unit);
    EXPECT_EQ(fed.length, size / 2);
    EXPECT_EQ(fed.out, expected) << size;
  }
}

TEST(AudioPacketHandlers, AnAacUnitGetsOneAuHeaderAndOneTooLargeForItGoes) {
  const struct {
    std::size_t size;
    Bytes header;  // empty: dropped
  } cases[] = {{200, {0x00, 0x10, 0x06, 0x40}}, {8191, {0x00, 0x10, 0xFF, 0xF8}}, {8192, {}}, {20000, {}}, {0, {}}};
  for (const auto& c : cases) {
    ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
    AACAudioPacketHandler handler(buffer);
    Bytes unit(c.size);
    for (std::size_t i = 0; i < c.size; ++i) unit[i] = static_cast<std::uint8_t>(i * 7);
    const Fed fed = Feed(handler, buffer, unit);
    if (c.header.empty()) {
      EXPECT_EQ(fed.length, 0u) << c.size;
      continue;
    }
    ASSERT_EQ(fed.length, c.size + 4) << c.size;
    EXPECT_EQ(Bytes(fed.out.begin(), fed.out.begin() + 4), c.header) << c.size;
    EXPECT_EQ(Bytes(fed.out.begin() + 4, fed.out.end()), unit) << c.size;
  }
}

TEST(AudioPacketHandlers, ABufferWithoutStorageGivesNothing) {
  ZKRTSP::MediaBuffer buffer("empty", 0, 0, 1.05f);
  PcmMuLawAudioPacketHandler pcm(buffer, true);
  AACAudioPacketHandler aac(buffer);
  EXPECT_EQ(pcm.HandleFrame(160, 0), 0u);
  EXPECT_EQ(aac.HandleFrame(160, 0), 0u);
}

}  // namespace
