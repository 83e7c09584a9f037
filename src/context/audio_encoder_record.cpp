/*
 * Moves one Media1 audio encoder configuration between gSOAP objects and a plain record that owns
 * its values, so the record outlives the answer it was read from. Filling comes first, since it
 * sets the token, name, multicast and session values. The options scan then changes only encoding,
 * bitrate and sample rate, and the build writes the whole record into a new configuration.
 */
#include "context/audio_encoder_record.h"

#include "context/multicast_copy.h"
#include "soapH.h"

namespace tessera::context {

std::optional<AudioEncoderRecord> FillAudioEncoderRecord(
    const _trt__GetCompatibleAudioEncoderConfigurationsResponse& answer, bool& found) {
  found = false;
  if (answer.Configurations.empty() || answer.Configurations.front() == nullptr) return std::nullopt;
  // The first entry stands in until a G711 one turns up: AAC, G711, G711 picks the second with
  // found true, while AAC, G726 picks the AAC one with found false.
  const tt__AudioEncoderConfiguration* chosen = answer.Configurations.front();
  for (const tt__AudioEncoderConfiguration* c : answer.Configurations) {
    if (c != nullptr && c->Encoding == tt__AudioEncoding::G711) {
      chosen = c;
      // Says only that a G711 entry exists; the multicast checks below can still return no record.
      found = true;
      break;
    }
  }
  const auto encoding = chosen->Encoding;
  if (encoding != tt__AudioEncoding::G711 && encoding != tt__AudioEncoding::G726 && encoding != tt__AudioEncoding::AAC)
    return std::nullopt;
  const tt__MulticastConfiguration* multicast = chosen->Multicast;
  if (multicast == nullptr || multicast->Address == nullptr) return std::nullopt;
  const tt__IPAddress& address = *multicast->Address;
  // Type and pointer have to agree: an address marked IPv6 that carries only IPv4Address is
  // refused. At most one of the two flags can be true, so the record gets one address.
  const bool v4 = address.Type == tt__IPType::IPv4 && address.IPv4Address != nullptr;
  const bool v6 = address.Type == tt__IPType::IPv6 && address.IPv6Address != nullptr;
  if (!v4 && !v6) return std::nullopt;
  AudioEncoderRecord record;
  record.token = chosen->token;
  record.name = chosen->Name;
  record.useCount = chosen->UseCount;
  record.encoding = static_cast<int>(encoding);
  record.bitrate = chosen->Bitrate;
  record.sampleRate = chosen->SampleRate;
  record.addressType = static_cast<int>(address.Type);
  if (v4) record.ipv4Address = *address.IPv4Address;
  if (v6) record.ipv6Address = *address.IPv6Address;
  record.port = multicast->Port;
  record.ttl = multicast->TTL;
  record.autoStart = multicast->AutoStart;
  record.sessionTimeout = chosen->SessionTimeout;
  return record;
}

bool ScanAudioEncoderOptions(AudioEncoderRecord& record,
                             const _trt__GetAudioEncoderConfigurationOptionsResponse& answer) {
  // Set before any check, so the record is already G711 when this returns false; its bitrate and
  // sample rate are then unchanged.
  record.encoding = static_cast<int>(tt__AudioEncoding::G711);
  if (answer.Options == nullptr) return false;
  for (const tt__AudioEncoderConfigurationOption* option : answer.Options->Options) {
    if (option == nullptr || option->Encoding != tt__AudioEncoding::G711) continue;
    if (option->BitrateList != nullptr && !option->BitrateList->Items.empty())
      record.bitrate = option->BitrateList->Items.back();
    if (option->SampleRateList != nullptr && !option->SampleRateList->Items.empty())
      record.sampleRate = option->SampleRateList->Items.back();
    // The first G711 option ends the search even if one of its lists was missing or empty; the
    // record then keeps its earlier value for that one.
    return true;
  }
  return false;
}

tt__AudioEncoderConfiguration* BuildAudioEncoderConfiguration(const AudioEncoderRecord& record, soap* context) {
  if (context == nullptr) return nullptr;
  // This object, the multicast part and the address are all allocated in the context and freed
  // with it, so the caller must not delete them.
  auto* configuration = soap_new_tt__AudioEncoderConfiguration(context);
  configuration->token = record.token;
  configuration->Name = record.name;
  configuration->UseCount = record.useCount;
  // Numbers outside 0 to 2 match no known encoding and are written as G711.
  const bool known = record.encoding >= 0 && record.encoding <= static_cast<int>(tt__AudioEncoding::AAC);
  configuration->Encoding = known ? static_cast<tt__AudioEncoding>(record.encoding) : tt__AudioEncoding::G711;
  configuration->Bitrate = record.bitrate;
  configuration->SampleRate = record.sampleRate;
  configuration->SessionTimeout = record.sessionTimeout;
  auto* multicast = soap_new_tt__MulticastConfiguration(context);
  multicast->Port = record.port;
  multicast->TTL = record.ttl;
  multicast->AutoStart = record.autoStart;
  auto* address = soap_new_tt__IPAddress(context);
  address->Type = static_cast<tt__IPType>(record.addressType);
  if (record.ipv4Address) address->IPv4Address = SoapText(context, *record.ipv4Address);
  if (record.ipv6Address) address->IPv6Address = SoapText(context, *record.ipv6Address);
  multicast->Address = address;
  configuration->Multicast = multicast;
  return configuration;
}

}  // namespace tessera::context
