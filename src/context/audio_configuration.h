#pragma once
// One shape for an audio encoder or decoder configuration of the camera, whichever media service gave
// it: its token, its name, an encoding code, its bitrate and its sample rate (kHz, as cameras state it).
// The media2 members also keep the camera's own encoding text, which is what a request that writes the
// configuration back must carry.

#include <cstdint>
#include <string>

#include "util/audio_encoding_name.h"

class tt__AudioEncoderConfiguration;
class tt__AudioEncoder2Configuration;
class tt__AudioEncoderConfigurationOptions;
class tt__AudioEncoder2ConfigurationOptions;

namespace tessera::context {

// What an audio configuration encodes. 0 is not usable; 5 is never produced.
enum AudioEncoding : uint32_t {
  kAudioUnusable = 0,
  kAudioAac = 1,
  kAudioPcmu = 2,
  kAudioG711 = 3,
  kAudioG726 = 4,
  kAudioMimeG711 = 6,
  kAudioMimePcmu = 7,
};

// The code of a Media1 AudioEncoding value (tt__AudioEncoding: 0 G711, 1 G726, 2 AAC).
AudioEncoding Media1AudioEncoding(int value);
// The code of a media2 encoding text: "G711-0", "PCMU", "audio/G711-0", "audio/PCMU"; anything else 0.
AudioEncoding Media2AudioEncoding(const std::string& text);
bool IsSupportedAudioEncodingName(const std::string& text);

class AECInterface {
 public:
  virtual ~AECInterface() = default;
  virtual std::string GetToken() const = 0;
  virtual std::string GetName() const = 0;
  virtual AudioEncoding GetEncoding() const = 0;
  // "string1" for the Media1 members, "string2" for the media2 ones: the wrapper's name in log lines.
  virtual std::string ToString() const = 0;
  virtual bool IsSupported() const = 0;
  virtual uint32_t GetBitrate() const = 0;
  virtual uint32_t GetSampleRate() const = 0;
  virtual void SetBitrate(uint32_t value) = 0;
  virtual void SetSampleRate(uint32_t value) = 0;
  virtual void SetEncoding(AudioEncoding code) = 0;
  // The camera's own encoding text (media2), empty when none is known.
  virtual const std::string& EncodingText() const = 0;
  virtual void SetEncodingText(const std::string& text) = 0;
};

template <typename Derived>
class AEC : public AECInterface {
 public:
  std::string GetToken() const override { return token; }
  std::string GetName() const override { return name; }
  AudioEncoding GetEncoding() const override { return encoding; }
  uint32_t GetBitrate() const override { return bitrate; }
  uint32_t GetSampleRate() const override { return sampleRate; }
  void SetBitrate(uint32_t value) override { bitrate = value; }
  void SetSampleRate(uint32_t value) override { sampleRate = value; }
  void SetEncoding(AudioEncoding code) override { encoding = code; }
  const std::string& EncodingText() const override { return encodingText; }
  void SetEncodingText(const std::string& text) override { encodingText = text; }

 protected:
  std::string token;
  std::string name;
  AudioEncoding encoding = kAudioUnusable;
  uint32_t bitrate = 0;
  uint32_t sampleRate = 0;
  std::string encodingText;
};

class AudioEncoderConfiguration final : public AEC<AudioEncoderConfiguration> {
 public:
  explicit AudioEncoderConfiguration(const tt__AudioEncoderConfiguration* record);
  std::string ToString() const override { return "string1"; }
  bool IsSupported() const override { return encoding != kAudioUnusable; }
};

class AudioEncoder2Configuration final : public AEC<AudioEncoder2Configuration> {
 public:
  explicit AudioEncoder2Configuration(const tt__AudioEncoder2Configuration* record);
  // A configuration known by its token and name only, as an added one is.
  AudioEncoder2Configuration(std::string token, std::string name);
  std::string ToString() const override { return "string2"; }
  bool IsSupported() const override { return encoding != kAudioUnusable; }
};

class AudioDecoderConfiguuration final : public AEC<AudioDecoderConfiguuration> {
 public:
  AudioDecoderConfiguuration(const std::string& token, const std::string& name,
                             const tt__AudioEncoderConfigurationOptions* options);
  std::string ToString() const override { return "string1"; }
  bool IsSupported() const override { return encoding != kAudioUnusable; }
};

class AudioDecoder2Configuuration final : public AEC<AudioDecoder2Configuuration> {
 public:
  AudioDecoder2Configuuration(const std::string& token, const std::string& name,
                              const tt__AudioEncoder2ConfigurationOptions* options);
  std::string ToString() const override { return "string2"; }
  bool IsSupported() const override { return encoding != kAudioUnusable; }
};

}  // namespace tessera::context
