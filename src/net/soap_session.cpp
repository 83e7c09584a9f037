#include "net/soap_session.h"

#include <stdsoap2.h>

#include "host/host_log.h"
#include "net/curl_http_plugin.h"
#include "net/soap_context_pool.h"
#include "net/wsse_token.h"

namespace onvif {

SoapSession::SoapSession(std::shared_ptr<ipcam::INetworkChannel> channel, std::shared_ptr<CurlHttpPlugin> plugin,
                         const tessera::host::Credentials& credentials, ipcam::IDelayedExecution& executor,
                         QueueMgr* queueMgr, LogFunction log, bool wsSecurity, uint32_t allowConnectionReuse,
                         uint32_t httpsMode, uint32_t gsoapMode)
    : log(std::move(log)),
      user(credentials.user),
      password(credentials.password),
      channel(std::move(channel)),
      plugin(std::move(plugin)),
      queue(this->channel.get(), executor, this->plugin.get(), *this),
      queueMgr(queueMgr),
      gsoapMode(gsoapMode),
      wsSecurity(wsSecurity),
      allowConnectionReuse(allowConnectionReuse),
      httpsMode(httpsMode) {
  ConfigureChannel();
}

SoapSession::~SoapSession() { DestroyContext(); }

std::string SoapSession::LocalAddress() { return channel ? channel->LocalIp() : std::string(); }

bool SoapSession::CreateContext() {
  if (context) return true;
  soap* created = TakeSoapContext(static_cast<soap_mode>(gsoapMode | SOAP_C_UTFSTRING));
  if (!created) return false;
  // gSOAP writes a buffered body without an HTTP header and reads one back the same way: the HTTP
  // exchange belongs to the channel.
  created->omode = (created->omode & ~SOAP_IO) | SOAP_IO_BUFFER | SOAP_ENC_PLAIN;
  created->imode |= SOAP_ENC_PLAIN;
  if (!plugin || plugin->Install(created) != SOAP_OK) {
    ReturnSoapContext(created);
    return false;
  }
  context = created;
  return true;
}

void SoapSession::DestroyContext() {
  if (!context) return;
  ReturnSoapContext(context);
  context = nullptr;
}

int SoapSession::AddUsernameToken() {
  if (!context || (user.empty() && password.empty())) return SOAP_OK;
  if (clockOffset != 0) return AddUsernameTokenDigestWithOffset(context, kTokenId, user, password, clockOffset);
  return AddUsernameTokenDigest(context, kTokenId, user, password);
}

void SoapSession::ConfigureChannel() {
  if (!channel) return;
  using ipcam::EChannelOption;
  channel->SetOption(EChannelOption::Get, {});
  channel->SetOption(EChannelOption::AuthMethod,
                     wsSecurity ? ipcam::AuthenticationMethod::None : ipcam::AuthenticationMethod::Any);
  channel->SetOption(EChannelOption::UserName, user);
  channel->SetOption(EChannelOption::Password, password);
  channel->SetOption(EChannelOption::ConnectTimeout, kConnectTimeout);
  channel->SetOption(EChannelOption::Timeout, kTransferTimeout);
  if (httpsMode == kSessionPlainHttp && allowConnectionReuse == 0) {
    Log(tessera::host::kLogInfo, "Setting curl FORBID_REUSE option");
    channel->SetOption(EChannelOption::ForbidReuse, 1L);
  }
  if ((httpsMode == kSessionHttps || httpsMode == kSessionHttpsVerified) && plugin) plugin->SetConnectionClose(false);
}

void SoapSession::Log(int level, const std::string& text) const {
  if (log) log(level, text.c_str());
}

}  // namespace onvif
