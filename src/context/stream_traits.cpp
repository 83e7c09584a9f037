// What the recording retrieval reads of a stream.
#include "context/context.h"

namespace tessera::context {

StreamTraits Context::Traits() const {
  StreamTraits traits;
  traits.width = encoder.width;
  traits.height = encoder.height;
  traits.frameRate = encoder.frameRate;
  traits.encoderType = encoder.encoderType;
  traits.transportType = openedTransport;
  traits.tunnelPort = port;
  traits.name = displayName;
  return traits;
}

}  // namespace tessera::context
