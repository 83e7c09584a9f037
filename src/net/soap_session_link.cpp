/*
 * Adapts the concrete SoapSession to ISoapSession by plain forwarding, so owners can work with the
 * interface header alone. CreateSessionLink has CreateSoapSession build the session and wraps the
 * result. The adapter adds no state, locking or checks, so the rules on threads and call order are
 * those of the wrapped session.
 */
#include "net/soap_session_api.h"
#include "net/soap_session.h"
#include "net/soap_session_factory.h"

namespace onvif {
namespace {

// The transport's session behind the interface its owners use.
class SoapSessionLink : public ISoapSession {
 public:
  explicit SoapSessionLink(std::unique_ptr<SoapSession> session) : session_(std::move(session)) {}

  void QueueBack(std::shared_ptr<SoapCall> call) override { session_->QueueBack(std::move(call)); }
  void QueueFront(std::shared_ptr<SoapCall> call) override { session_->QueueFront(std::move(call)); }
  void ClearQueue() override { session_->ClearQueue(); }
  bool IsRequestInFlight() const override { return session_->IsRequestInFlight(); }
  bool IsKickPending() const override { return session_->IsKickPending(); }
  bool HasWork() const override { return session_->HasWork(); }
  SoapCallKind CurrentRequestKind() const override { return session_->CurrentRequestKind(); }
  void Kick() override { session_->Kick(); }
  void SetStandalone() override { session_->SetStandalone(); }
  void SetClockOffset(int64_t seconds) override { session_->SetClockOffset(seconds); }
  void SetNetworkErrorHandler(SoapCall::NetworkErrorFunction handler) override {
    session_->SetNetworkErrorHandler(std::move(handler));
  }
  std::string LocalAddress() override { return session_->LocalAddress(); }
  bool UsesWsSecurity() const override { return session_->UsesWsSecurity(); }
  soap* Context() override { return session_->Context(); }

 private:
  // Sole owner: destroying the link destroys the session. It is not null here, because
  // CreateSoapSession returns a made object or throws.
  std::unique_ptr<SoapSession> session_;
};

}  // namespace

std::unique_ptr<ISoapSession> CreateSessionLink(const SoapSessionSetup& setup) {
  // An exception from CreateSoapSession passes through before a link exists.
  return std::make_unique<SoapSessionLink>(CreateSoapSession(setup));
}

}  // namespace onvif
