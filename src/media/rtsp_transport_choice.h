#pragma once
// Which transport carries a stream of a given type: RTSP over TCP (media interleaved or not, as the
// session's SETUP asks), with the media on UDP port pairs, or tunnelled over HTTP or HTTPS.

#include <memory>

#include "rtsp/base_transport.h"
#include "rtsp/content_stream_uri.h"

namespace tessera::media {

// Nothing for a type that no transport carries.
std::shared_ptr<transport::BaseTransport> CreateTransportFor(transport::ETransportType type,
                                                             transport::TransportSettings settings);

}  // namespace tessera::media
