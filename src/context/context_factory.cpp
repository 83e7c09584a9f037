#include "context/context_factory.h"

#include "context/primary_context.h"

namespace tessera::context {

ContextFactory::ContextFactory(ContextDevice& device, LiveStreamFactory streams)
    : device(device), streams(std::move(streams)) {}

std::unique_ptr<IContext> ContextFactory::CreateContext(ContextInput& input, int stream) {
  if (stream == 0) return std::make_unique<PrimaryContext>(device, input, streams);
  return std::make_unique<Context>(device, input, stream, streams);
}

}  // namespace tessera::context
