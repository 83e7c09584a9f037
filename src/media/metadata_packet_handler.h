#pragma once
// The handler of an ONVIF metadata subsession: the track's bytes are XML, passed on as they came.

#include "media/packet_handler.h"

class MetadataPacketHandler : public MediaSessionPacketHandler {
 public:
  explicit MetadataPacketHandler(ZKRTSP::IMediaBuffer& buffer) : MediaSessionPacketHandler(buffer, kCodecMetadata) {
    SetCodecName("METADATA");
    formatChanged = false;
  }
  std::uint32_t HandleFrame(std::uint32_t size, std::int64_t) override { return size; }
  void Reset() override {}
};
