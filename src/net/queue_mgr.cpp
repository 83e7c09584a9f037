/*
 * Passes a device's single request turn along its sessions by scanning them in list order, so
 * position in the span decides who goes first when several wait.
 */
#include "net/queue_mgr.h"

#include "net/soap_session.h"

namespace onvif {

bool NoSessionHoldsTurn(std::span<SoapSession* const> sessions) {
  for (const SoapSession* session : sessions)
    if (session && session->IsRequestInFlight()) return false;
  return true;
}

bool KickFirstWaiting(std::span<SoapSession* const> sessions) {
  if (!NoSessionHoldsTurn(sessions)) return false;
  for (SoapSession* session : sessions) {
    if (!session || !session->IsKickPending()) continue;
    session->Kick();
    return true;
  }
  return false;
}

}  // namespace onvif
