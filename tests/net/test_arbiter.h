#pragma once
// A device's turn-taking reduced to a list of sessions, as a device implements QueueMgr: the sessions in
// the order they take the turn, the device's own first.

#include <vector>

#include "net/queue_mgr.h"
#include "net/soap_session.h"

namespace tessera::testing {

class TestArbiter : public QueueMgr {
 public:
  bool IsIdle() override { return onvif::NoSessionHoldsTurn(sessions); }
  void StartNext() override {
    ++startNextCalls;
    onvif::KickFirstWaiting(sessions);
  }

  std::vector<onvif::SoapSession*> sessions;
  int startNextCalls = 0;
};

}  // namespace tessera::testing
