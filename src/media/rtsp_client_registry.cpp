/*
 * Keeps one process-wide table from client to handler, through which static reply callbacks find
 * their session, or get null once its entry is erased.
 */
#include "media/rtsp_client_registry.h"

#include <iterator>

RtspClientRegistry& RtspClientRegistry::Instance() {
  static RtspClientRegistry registry;
  return registry;
}

void RtspClientRegistry::Insert(transport::TransportRTSPClient* client, ZelvoRtspCommandHandler* handler) {
  entries_.emplace(client, handler);
}

ZelvoRtspCommandHandler* RtspClientRegistry::Find(transport::TransportRTSPClient* client) const {
  const auto found = entries_.find(client);
  return found == entries_.end() ? nullptr : found->second;
}

void RtspClientRegistry::Erase(transport::TransportRTSPClient* client) { entries_.erase(client); }

void RtspClientRegistry::EraseHandler(const ZelvoRtspCommandHandler* handler) {
  // The map is keyed by client, so a handler's entries are found by visiting them all.
  std::erase_if(entries_, [handler](const auto& entry) { return entry.second == handler; });
}
