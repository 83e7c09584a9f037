#pragma once
// The Media1 audio encoder configuration chosen for a profile, kept between the steps of the audio-in
// chain: read from the camera's compatible list, switched to G.711 from its options, and written back.

#include <optional>
#include <string>

struct soap;
class tt__AudioEncoderConfiguration;
class _trt__GetCompatibleAudioEncoderConfigurationsResponse;
class _trt__GetAudioEncoderConfigurationOptionsResponse;

namespace tessera::context {

struct AudioEncoderRecord {
  std::string token;
  std::string name;
  int useCount = 0;
  int encoding = 0;  // tt__AudioEncoding: 0 G711, 1 G726, 2 AAC
  int bitrate = 0;
  int sampleRate = 0;
  int addressType = 0;  // tt__IPType: 0 IPv4, 1 IPv6
  std::optional<std::string> ipv4Address;
  std::optional<std::string> ipv6Address;
  int port = 0;
  int ttl = 0;
  bool autoStart = false;
  std::string sessionTimeout;
};

// The first G711 configuration of the answer (found set), else its first; a record only when that one
// encodes G711, G726 or AAC and carries a multicast address of its type.
std::optional<AudioEncoderRecord> FillAudioEncoderRecord(
    const _trt__GetCompatibleAudioEncoderConfigurationsResponse& answer, bool& found);
// Sets the record to G711 and takes bitrate and sample rate from the first G711 option (the last items of
// its lists); false when the options offer no G711.
bool ScanAudioEncoderOptions(AudioEncoderRecord& record,
                             const _trt__GetAudioEncoderConfigurationOptionsResponse& answer);
// The record as a configuration owned by the gSOAP context; null without a context.
tt__AudioEncoderConfiguration* BuildAudioEncoderConfiguration(const AudioEncoderRecord& record, soap* context);

}  // namespace tessera::context
