/*
 * Turns one setup record into a configured session, reading the HTTP mode twice, for the channel's
 * TLS verification and for the session's own HTTPS mode, so the two readings must agree on which
 * mode verifies.
 */
#include "net/soap_session_factory.h"

#include "net/curl_http_plugin.h"
#include "net/curl_http_request_channel.h"
#include "net/http_endpoint.h"
#include "net/io_service.h"
#include "util/delayed_executor.h"

namespace onvif {

uint32_t SessionHttpsMode(uint32_t httpMode) {
  switch (httpMode) {
    case tessera::net::kHttpsUnverified:
    case tessera::net::kHttpsUnverifiedService:
      return kSessionHttps;
    case tessera::net::kHttpsVerified:
      return kSessionHttpsVerified;
    default:
      return kSessionPlainHttp;
  }
}

bool AllowsConnectionReuse(std::string_view manufacturer) {
  // Only the two listed spellings match; another case or a trailing space still allows reuse.
  return manufacturer != "BOSCH" && manufacturer != "Bosch";
}

std::unique_ptr<SoapSession> CreateSoapSession(const SoapSessionSetup& setup) {
  const bool verifyTls = setup.httpMode == tessera::net::kHttpsVerified;
  auto channel = std::make_shared<ipcam::CurlHttpRequestChannel>(GetIoService(), verifyTls, kSoapAnswerLimit);
  auto plugin = std::make_shared<CurlHttpPlugin>();
  auto session = std::make_unique<SoapSession>(
      std::move(channel), std::move(plugin), setup.credentials, ipcam::GetDelayedExecutor(), setup.queueMgr, setup.log,
      setup.wsSecurity, AllowsConnectionReuse(setup.manufacturer) ? 1u : 0u, SessionHttpsMode(setup.httpMode),
      setup.gsoapMode);
  // A zero offset or an empty handler is skipped, leaving the session as its constructor made it.
  if (setup.clockOffset != 0) session->SetClockOffset(setup.clockOffset);
  if (setup.onNetworkError) session->SetNetworkErrorHandler(setup.onNetworkError);
  return session;
}

}  // namespace onvif
