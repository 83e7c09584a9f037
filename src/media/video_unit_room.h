#pragma once
// The unit room a stream session gives its video source: it forwards to whichever packet handler the
// session holds at the time, so that the source, which may outlive a handler, never holds one itself.

#include <memory>
#include <span>

#include "media/packet_handler.h"
#include "rtsp/unit_room.h"

namespace tessera::media {

class VideoUnitRoom : public tessera::rtsp::UnitRoom {
 public:
  explicit VideoUnitRoom(const std::unique_ptr<MediaSessionPacketHandler>& handler) : handler_(handler) {}

  bool Open(std::uint8_t header, std::span<const std::uint8_t> first) override {
    MediaSessionPacketHandler* const handler = handler_.get();
    openedIn_ = handler;
    room_ = nullptr;
    if (VideoMediaSessionPacketHandler* video = handler != nullptr ? handler->AsVideo() : nullptr)
      room_ = video->AssemblyRoom();
    return room_ != nullptr && room_->Open(header, first);
  }
  void Append(std::span<const std::uint8_t> bytes) override {
    if (tessera::rtsp::UnitRoom* room = Current()) room->Append(bytes);
  }
  void Abandon() override {
    if (tessera::rtsp::UnitRoom* room = Current()) room->Abandon();
  }

 private:
  // The room of the handler the unit was opened in, while the session still holds that handler.
  tessera::rtsp::UnitRoom* Current() const { return handler_.get() == openedIn_ ? room_ : nullptr; }

  const std::unique_ptr<MediaSessionPacketHandler>& handler_;
  const MediaSessionPacketHandler* openedIn_ = nullptr;
  tessera::rtsp::UnitRoom* room_ = nullptr;
};

}  // namespace tessera::media
