#pragma once
// The process-wide execution service of the request channels: it puts their transfers on the libcurl
// executor and remembers each transfer's id by its handle, so that a cancel can take it off again.

#include <map>
#include <memory>

#include "net/network_channel.h"

namespace onvif {

class IoService : public ipcam::INetworkExecution {
 public:
  // Answers false when there is no executor or its table is full.
  bool Register(const std::shared_ptr<ipcam::INetworkChannel>& channel) override;
  void Unregister(const std::shared_ptr<ipcam::INetworkChannel>& channel) override;

 private:
  std::map<void*, int> registered_;
};

// The instance every request channel of the plug-in is given.
IoService& GetIoService();

}  // namespace onvif
