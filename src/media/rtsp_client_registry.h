#pragma once
// Which session each library client belongs to. The library's reply callbacks receive only the client;
// a reply whose client is no longer here belongs to a session that has been closed and is dropped.
// Everything runs on the processing thread, so no lock is taken.

#include <map>

namespace transport {
class TransportRTSPClient;
}

class ZelvoRtspCommandHandler;

class RtspClientRegistry {
 public:
  static RtspClientRegistry& Instance();

  // Keeps an existing entry of the client.
  void Insert(transport::TransportRTSPClient* client, ZelvoRtspCommandHandler* handler);
  ZelvoRtspCommandHandler* Find(transport::TransportRTSPClient* client) const;
  void Erase(transport::TransportRTSPClient* client);
  // Drops every client left from an earlier session of this very handler; sessions of other handlers
  // keep theirs even when they serve the same stream numbers (a replay beside the live stream).
  void EraseHandler(const ZelvoRtspCommandHandler* handler);
  std::size_t Size() const { return entries_.size(); }

 private:
  std::map<transport::TransportRTSPClient*, ZelvoRtspCommandHandler*> entries_;
};
