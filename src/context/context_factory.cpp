#include "context/context_factory.h"

#include "context/primary_context.h"

namespace tessera::context {

StreamContextFactory::StreamContextFactory(ContextDevice& device, LiveStreamFactory streams)
    : device(device), streams(std::move(streams)) {}

std::unique_ptr<Context> StreamContextFactory::CreateContext(ContextInput& input, int stream) {
  if (stream == 0) return std::make_unique<PrimaryContext>(device, input, streams);
  return std::make_unique<StreamContext>(device, input, stream, streams);
}

}  // namespace tessera::context
