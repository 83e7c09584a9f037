#pragma once
// Makes the contexts of one device's inputs: the primary context for stream 0, a plain one for the rest.

#include "context/context_api.h"
#include "context/context_device.h"
#include "context/live_stream.h"

namespace tessera::context {

class ContextFactory : public IContextFactory {
 public:
  // The streams factory may be empty: the contexts then open no stream.
  ContextFactory(ContextDevice& device, LiveStreamFactory streams);
  std::unique_ptr<IContext> CreateContext(ContextInput& input, int stream) override;

 private:
  ContextDevice& device;
  LiveStreamFactory streams;
};

}  // namespace tessera::context
