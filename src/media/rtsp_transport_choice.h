#pragma once
// Which transport carries a stream of a given type: RTSP over TCP (media interleaved or not, as the
// session's SETUP asks) or with the media on UDP port pairs.

#include <memory>

#include "rtsp/base_transport.h"
#include "rtsp/content_stream_uri.h"

namespace tessera::media {

// Nothing for a type that no transport of this build carries (the HTTP(S) tunnels are not part of it).
std::shared_ptr<transport::BaseTransport> CreateTransportFor(transport::ETransportType type,
                                                             transport::TransportSettings settings);

}  // namespace tessera::media
