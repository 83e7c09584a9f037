#pragma once
// The context's own copies of the camera's encoder records, kept between the steps of a chain. The
// answer records live only while their answer is read, so the steps copy what later steps need into
// these plain values.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "context/encoder_settings.h"

namespace tessera::context {

// The options of one Media1 codec.
struct Media1CodecOptions {
  std::vector<std::pair<int, int>> resolutions;
  std::optional<IntRange> frameRateRange;
  std::optional<IntRange> encodingIntervalRange;
  std::optional<IntRange> govLengthRange;
  std::vector<int> profilesSupported;
};

// A Media1 VideoEncoderConfigurationOptions answer.
struct Media1Options {
  std::optional<IntRange> qualityRange;
  std::optional<Media1CodecOptions> jpeg;
  std::optional<Media1CodecOptions> mpeg4;
  std::optional<Media1CodecOptions> h264;

  // 0 with JPEG options, 4 with MPEG-4 options, 5 with H.264 options.
  std::set<int> SupportedEncoderTypes() const;
  const Media1CodecOptions* ForType(int type) const;
};

struct RateControlCopy {
  float frameRateLimit = 0;
  int encodingInterval = 1;
  int bitrateLimit = 0;
  std::optional<bool> constantBitRate;
};

struct MulticastCopy {
  int addressType = 0;
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
  int port = 0;
  int ttl = 0;
  bool autoStart = false;
};

// The MPEG-4 or H.264 record of a Media1 configuration: GovLength and the codec's profile.
struct Media1CodecCopy {
  int govLength = 0;
  int profile = 0;
};

// A Media1 VideoEncoderConfiguration, as the camera described it.
struct Media1EncoderCopy {
  std::string token;
  std::string name;
  int useCount = 0;
  std::string encoding;  // as the camera sent it: the schema's "JPEG", "MPEG4", "H264", and "H265" in practice
  std::optional<std::pair<int, int>> resolution;
  float quality = 0;
  std::optional<RateControlCopy> rateControl;
  std::string sessionTimeout;
  MulticastCopy multicast;
  std::optional<Media1CodecCopy> mpeg4;
  std::optional<Media1CodecCopy> h264;
  std::optional<bool> guaranteedFrameRate;
};

// A Media2 VideoEncoder2Configuration, as the camera described it.
struct Media2EncoderCopy {
  std::string token;
  std::string name;
  int useCount = 0;
  std::string encoding;
  std::optional<std::pair<int, int>> resolution;
  float quality = 0;
  std::optional<RateControlCopy> rateControl;
  std::optional<int> govLength;
  std::optional<int> anchorFrameDistance;
  std::optional<std::string> profile;
  std::optional<bool> guaranteedFrameRate;
  std::optional<bool> isSigned;
  std::optional<MulticastCopy> multicast;
};

}  // namespace tessera::context
