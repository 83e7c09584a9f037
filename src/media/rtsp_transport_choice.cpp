#include "media/rtsp_transport_choice.h"

#include <utility>

#include "media/curl_transport.h"
#include "rtsp/socket_transport.h"

namespace tessera::media {

std::shared_ptr<transport::BaseTransport> CreateTransportFor(transport::ETransportType type,
                                                             transport::TransportSettings settings) {
  switch (type) {
    case transport::ETransportType::Rtsp:
    case transport::ETransportType::RtspTcp:
      return std::make_shared<transport::StreamsockTransport>(std::move(settings));
    case transport::ETransportType::RtspUdp:
      return std::make_shared<transport::GroupsockTransport>(std::move(settings));
    case transport::ETransportType::RtspHttp:
    case transport::ETransportType::RtspHttps:
      return std::make_shared<transport::CurlTransport>(std::move(settings));
    default:
      return nullptr;
  }
}

}  // namespace tessera::media
