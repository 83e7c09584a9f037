/*
 * Sends documents, buffer releases and media frames to the host, each as a record from
 * MakeHostMessage delivered by CallHost. The host's answer is discarded throughout, so callers
 * learn nothing of a failure. Data pointers are passed on without a copy and must stay valid
 * during the call.
 */
#include "host/host_send.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "host/host_message.h"
#include "util/tinyxml_print.h"

namespace tessera::host {

void SendDocument(const TiXmlDocument& document, uint64_t messageClass) {
  // The next document is most likely about as long as the last one: its text is given that room at once.
  static thread_local std::size_t lastLength = 0;
  std::string text;
  text.reserve(lastLength);
  tessera::util::PrintTinyXml(document, tessera::util::XmlLayout::kCompact, text);
  lastLength = text.size();
  SendDocumentText(text.c_str(), static_cast<uint32_t>(text.size()), messageClass);
}

// The length passed by SendDocument leaves out the terminating zero.
void SendDocumentText(const char* text, uint32_t length, uint64_t messageClass) {
  HostMessage message = MakeHostMessage(messageClass, kSubtypeDocument);
  message.data = text;
  message.dataLength = length;
  CallHost(message);
}

// Only the address identifies the block; no length is sent.
void ReleaseHostBuffer(const void* buffer) {
  HostMessage message = MakeHostMessage(kClassRelease, 0);
  message.data = buffer;
  CallHost(message);
}

namespace {

// Here source carries the channel id and replaces the plug-in id that MakeHostMessage filled in.
HostMessage MakeFrame(uint64_t messageClass, const void* data, uint32_t length, uint64_t channelId, uint64_t seconds,
                      uint16_t milliseconds, uint32_t mediaSubtype) {
  HostMessage message = MakeHostMessage(messageClass, kSubtypeMediaBase + mediaSubtype);
  message.source = channelId;
  message.data = data;
  message.dataLength = length;
  SetPayloadHeader(message);
  message.frameSeconds = seconds;
  message.frameMilliseconds = milliseconds;
  return message;
}

}  // namespace

void SendVideoFrame(const void* data, uint32_t length, uint64_t channelId, uint64_t seconds, uint16_t milliseconds,
                    uint32_t mediaSubtype, uint8_t frameType, uint8_t flags, uint32_t extraLength,
                    const void* extraData) {
  HostMessage message = MakeFrame(kClassVideo, data, length, channelId, seconds, milliseconds, mediaSubtype);
  message.frameType = frameType;
  message.frameFlags = flags;
  // Extra data is copied into the record itself, so it is cut to the room there: 200 bytes become
  // 128, and extraLength names the copied count. With a null pointer or zero length it stays 0.
  if (extraLength != 0 && extraData != nullptr) {
    const uint32_t copied = std::min(extraLength, kMaxExtraData);
    message.extraLength = copied;
    std::memcpy(message.extra, extraData, copied);
  }
  CallHost(message);
}

void SendAudioFrame(const void* data, uint32_t length, uint64_t channelId, uint64_t seconds, uint16_t milliseconds,
                    uint32_t mediaSubtype) {
  HostMessage message = MakeFrame(kClassAudio, data, length, channelId, seconds, milliseconds, mediaSubtype);
  CallHost(message);
}

}  // namespace tessera::host
