#pragma once
// The arbiter of one device's SOAP sessions. Only one request of a device is on the wire at a time across
// the device's own session and its contexts' sessions: a queue that wants to send asks IsIdle, waits for a
// kick when the answer is no, and hands the turn on through StartNext once it has run out of work. The
// device implements it; the pull point's session runs beside the others and only asks for StartNext.

#include <span>

namespace onvif {
class SoapSession;
}

class QueueMgr {
 public:
  // No queue of the device holds the turn.
  virtual bool IsIdle() = 0;
  // Hands the turn to one waiting queue, if the turn is free.
  virtual void StartNext() = 0;

 protected:
  ~QueueMgr() = default;
};

namespace onvif {

// The turn-taking over a device's sessions, listed in the order they take the turn: the device's own
// first, then the contexts' by input and stream number. Null entries are skipped.
bool NoSessionHoldsTurn(std::span<SoapSession* const> sessions);
// Kicks the first session whose kick is pending, but only while no session holds the turn: a kick that
// comes from the pull point's answers must not start a second request of the device. True when a
// session was kicked.
bool KickFirstWaiting(std::span<SoapSession* const> sessions);

}  // namespace onvif
