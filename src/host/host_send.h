#pragma once
// Senders of documents, buffer releases and media frames.

#include <cstdint>

class TiXmlDocument;

namespace tessera::host {

// Prints the document compactly and sends it with the given class and subtype word 0x1000010.
void SendDocument(const TiXmlDocument& document, uint64_t messageClass);
// Sends an already printed document text.
void SendDocumentText(const char* text, uint32_t length, uint64_t messageClass);

// Gives a lent block back to the host (class 512).
void ReleaseHostBuffer(const void* buffer);

void SendVideoFrame(const void* data, uint32_t length, uint64_t channelId, uint64_t seconds, uint16_t milliseconds,
                    uint32_t mediaSubtype, uint8_t frameType, uint8_t flags, uint32_t extraLength,
                    const void* extraData);
void SendAudioFrame(const void* data, uint32_t length, uint64_t channelId, uint64_t seconds, uint16_t milliseconds,
                    uint32_t mediaSubtype);

}  // namespace tessera::host
