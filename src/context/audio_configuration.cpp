/*
 * Turns the audio records and option lists a camera sends into the common shape read through
 * AECInterface, whichever media service they came from. The constructors copy what they need, so
 * no object here points into the gSOAP answer. Both kinds of encoding end as one AudioEncoding
 * code, and kAudioUnusable, the default, is what makes IsSupported false.
 */
#include "context/audio_configuration.h"

#include "soapH.h"

namespace tessera::context {
namespace {

constexpr uint32_t kDefaultDecoderBitrate = 64000;
constexpr uint32_t kDefaultDecoderSampleRate = 8000;

// A plain cast would turn -1 into 4294967295, so negative numbers become 0.
uint32_t Unsigned(int value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

// The last item as the camera sent the list, not the largest.
uint32_t LastItem(const tt__IntItems* list, uint32_t fallback) {
  // Only a missing or empty list gives the fallback: {64, 128, 32} gives 32, and a negative last
  // item gives 0.
  if (list == nullptr || list->Items.empty()) return fallback;
  return Unsigned(list->Items.back());
}

}  // namespace

AudioEncoding Media1AudioEncoding(int value) {
  switch (static_cast<tt__AudioEncoding>(value)) {
    case tt__AudioEncoding::G711:
      return kAudioG711;
    case tt__AudioEncoding::G726:
      return kAudioG726;
    case tt__AudioEncoding::AAC:
      return kAudioAac;
  }
  return kAudioUnusable;
}

AudioEncoding Media2AudioEncoding(const std::string& text) {
  bool prefixed = false;
  // The cast is unchecked, so the parser's numbers must stay equal to those of AudioEncoding.
  return static_cast<AudioEncoding>(util::ParseAudioEncodingName(text, prefixed));
}

bool IsSupportedAudioEncodingName(const std::string& text) { return Media2AudioEncoding(text) != kAudioUnusable; }

AudioEncoderConfiguration::AudioEncoderConfiguration(const tt__AudioEncoderConfiguration* record) {
  if (record == nullptr) return;
  token = record->token;
  name = record->Name;
  encoding = Media1AudioEncoding(static_cast<int>(record->Encoding));
  bitrate = Unsigned(record->Bitrate);
  sampleRate = Unsigned(record->SampleRate);
}

AudioEncoder2Configuration::AudioEncoder2Configuration(const tt__AudioEncoder2Configuration* record) {
  if (record == nullptr) return;
  token = record->token;
  name = record->Name;
  encoding = Media2AudioEncoding(record->Encoding);
  // Kept even when the text gave kAudioUnusable, so an unknown encoding can still be told from a
  // missing one.
  encodingText = record->Encoding;
  bitrate = Unsigned(record->Bitrate);
  sampleRate = Unsigned(record->SampleRate);
}

AudioEncoder2Configuration::AudioEncoder2Configuration(std::string tokenText, std::string nameText) {
  token = std::move(tokenText);
  name = std::move(nameText);
}

AudioDecoderConfiguuration::AudioDecoderConfiguuration(const std::string& tokenText, const std::string& nameText,
                                                       const tt__AudioEncoderConfigurationOptions* options) {
  // Checked before anything is set, so without a first option even the token and name stay empty.
  if (options == nullptr || options->Options.empty() || options->Options.front() == nullptr) return;
  const tt__AudioEncoderConfigurationOption& first = *options->Options.front();
  token = tokenText;
  name = nameText;
  encoding = Media1AudioEncoding(static_cast<int>(first.Encoding));
  bitrate = LastItem(first.BitrateList, kDefaultDecoderBitrate);
  sampleRate = LastItem(first.SampleRateList, kDefaultDecoderSampleRate);
}

AudioDecoder2Configuuration::AudioDecoder2Configuuration(const std::string& tokenText, const std::string& nameText,
                                                         const tt__AudioEncoder2ConfigurationOptions* options) {
  token = tokenText;
  name = nameText;
  // Set ahead of the null check: without options the object still has its token, name and default
  // rates, but stays unsupported.
  bitrate = kDefaultDecoderBitrate;
  sampleRate = kDefaultDecoderSampleRate;
  if (options == nullptr) return;
  encoding = Media2AudioEncoding(options->Encoding);
  encodingText = options->Encoding;
  bitrate = LastItem(options->BitrateList, kDefaultDecoderBitrate);
  sampleRate = LastItem(options->SampleRateList, kDefaultDecoderSampleRate);
}

}  // namespace tessera::context
