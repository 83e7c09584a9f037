// The analytics read chain of a stream: find the camera's video analytics configuration of the stream's
// profile (Media2 or Media1), make the stream's model for it, read what the analytics service supports,
// then load the configured modules and rules. Every answer queues what follows.
#include <fmt/format.h>
#include <tinyxml.h>

#include "analytics/configuration.h"
#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "settings/camera_config.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soapRuleEngineBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;

}  // namespace

const settings::AnalyticsCapabilities& Context::AnalyticsSupport() const {
  return device.Config().GetAnalyticsCapabilities();
}

void Context::StartAnalyticsRead(bool media2) {
  if (device.AnalyticsAddress().empty()) return;
  analyticsPicture = {encoder.width, encoder.height};
  QueueSoapCallFront(
      MakeRequest(media2 ? K::Tr2GetAnalyticsConfigurations : K::TrtGetCompatibleVideoAnalyticsConfigurations));
}

const tt__VideoAnalyticsConfiguration* Context::ChooseAnalyticsConfiguration(
    const std::vector<tt__VideoAnalyticsConfiguration*>& configurations) {
  for (const tt__VideoAnalyticsConfiguration* configuration : configurations) {
    if (configuration == nullptr) continue;
    if (m_analyticsConfigToken.empty()) {
      m_analyticsConfigToken = configuration->token;
      return configuration;
    }
    if (configuration->token == m_analyticsConfigToken) return configuration;
  }
  return nullptr;
}

void Context::AdoptAnalyticsConfiguration(const std::vector<tt__VideoAnalyticsConfiguration*>& configurations,
                                          bool media2) {
  const tt__VideoAnalyticsConfiguration* chosen = ChooseAnalyticsConfiguration(configurations);
  if (chosen == nullptr) return;
  analyticsLastRead = SerializeAnalyticsConfiguration(*chosen);
  if (chosen->AnalyticsEngineConfiguration != nullptr) {
    m_analyticsModel =
        std::make_unique<ov::AnalyticsConfiguration>(&device.Config(), &analyticsPicture, chosen->token, chosen->Name,
                                                     ov::VideoResolution{encoder.width, encoder.height});
  }
  if (chosen->RuleEngineConfiguration == nullptr) return;
  const settings::AnalyticsCapabilities& support = AnalyticsSupport();
  // A request that would send nothing is not queued: the queue counts a call that sends nothing as a
  // failed transfer.
  if (m_analyticsModel) {
    if (!media2 || support.analyticsModuleSupport) QueueSoapCall(MakeRequest(K::TanaeGetSupportedAnalyticsModules));
    if (media2 && support.supportedMetadata) QueueSoapCall(MakeRequest(K::TanaeGetSupportedMetadata));
    QueueSoapCall(MakeRequest(K::TanreGetSupportedRules));
    if (media2 && support.ruleOptionsSupported) QueueSoapCall(MakeRequest(K::TanreGetRuleOptions));
  } else if (media2 && support.supportedMetadata) {
    QueueSoapCall(MakeRequest(K::TanaeGetSupportedMetadata));
  }
  QueueSoapCall(
      NextStep(media2 ? K::Tr2GetAnalyticsConfigurations : K::TrtGetCompatibleVideoAnalyticsConfigurations, kReread));
}

bool Context::ReloadAnalyticsConfiguration(const std::vector<tt__VideoAnalyticsConfiguration*>& configurations) {
  const tt__VideoAnalyticsConfiguration* chosen = ChooseAnalyticsConfiguration(configurations);
  if (chosen == nullptr || !m_analyticsModel) return false;
  analyticsLastRead = SerializeAnalyticsConfiguration(*chosen);
  const settings::AnalyticsCapabilities& support = AnalyticsSupport();
  bool changed = false;
  if (support.analyticsModuleSupport) {
    changed |= m_analyticsModel->LoadModules(&device.Config(), chosen->AnalyticsEngineConfiguration);
  }
  if (support.ruleSupport) changed |= m_analyticsModel->LoadRules(&device.Config(), chosen->RuleEngineConfiguration);
  return changed && ShownMotionChanged();
}

std::string Context::MotionSettingsText() const {
  TiXmlElement channel("Channel");
  WriteHostMotionSettings(channel);
  TiXmlPrinter printer;
  channel.Accept(&printer);
  return printer.Str();
}

// Every set-up of the stream reads the configuration anew; the host hears of it only when what it would be
// shown differs from what its last document showed it. That document may have shown the host's own change,
// which the camera then refused.
bool Context::ShownMotionChanged() const { return MotionSettingsText() != analyticsShown; }

// An authentication failure is tried again; any other fault ends the chain.
void Context::AnalyticsRetry(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  CheckSoapResult(fault, rc, info);
  if (!rc.requeue) SetSucceeded(rc);
}

// The descriptions: a fault ends the step; one that is no authentication failure is reported.
void Context::AnalyticsDescriptionFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  rc.requeue = false;
  if (UpdateAuthState(fault, rc, info)) return;
  ReportSoapFault(SessionContext(), rc.message.c_str());
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

// The Media2 re-read: a fault ends the chain; a denied access is reported, any other fault leaves only the
// HTTP status.
void Context::AnalyticsRereadFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  rc.requeue = false;
  if (!UpdateAuthState(fault, rc, info)) return;
  if (authState == kAuthDenied) ReportSoapFault(SessionContext(), rc.message.c_str());
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
  SetSucceeded(rc);
}

// ModifyRules: a fault ends the write without a re-read; one that is no authentication failure is reported
// while access is denied.
void Context::AnalyticsModifyFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  rc.requeue = false;
  if (UpdateAuthState(fault, rc, info)) return;
  if (authState == kAuthDenied) ReportSoapFault(SessionContext(), rc.message.c_str());
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

void Context::AnalyticsAccepted() {
  if (authState != kAuthNone) authState = kAuthAccepted;
}

std::shared_ptr<SoapCall> Context::MakeAnalyticsRequest(SoapCallKind kind) {
  using Media2 = Media2BindingProxy;
  using Media = MediaBindingProxy;
  using Rules = RuleEngineBindingProxy;
  using net::SendTo;
  const std::string& media2 = device.Media2Address();
  const std::string& media = device.Media1Address();
  const std::string& analytics = device.AnalyticsAddress();
  const auto lines = Lines(Wording::kPlain, Wording::kDot);
  switch (kind) {
    case K::Tr2GetAnalyticsConfigurations:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAnalyticsConfigurations",
                              SendTo(&Media2::send_GetAnalyticsConfigurations, media2,
                                     [this](tr2__GetConfiguration& r, const SoapCall& call) {
                                       if (call.mode == kReread) {
                                         r.ConfigurationToken = &m_analyticsConfigToken;
                                       } else {
                                         r.ProfileToken = &profileToken;
                                       }
                                     })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tr2__GetAnalyticsConfigurationsResponse response;
                               Media2BindingProxy(context).recv_GetAnalyticsConfigurations(response);
                               if (call.mode == kReread) {
                                 if (Faulted(context, rc, call, &Context::AnalyticsRereadFailed)) return;
                                 AnalyticsAccepted();
                                 SetSucceeded(rc);
                                 rc.changed = ReloadAnalyticsConfiguration(response.Configurations);
                                 SetErrorStatus(ipcam::TransportStatus::Ok());
                                 return;
                               }
                               if (Faulted(context, rc, call, &Context::AnalyticsRetry)) return;
                               AnalyticsAccepted();
                               SetSucceeded(rc);
                               AdoptAnalyticsConfiguration(response.Configurations, true);
                               SetErrorStatus(ipcam::TransportStatus::Ok());
                             });
    case K::TrtGetCompatibleVideoAnalyticsConfigurations:
      return requests.MakeTo(
          media,
          {kind, "trtGetCompatibleVideoAnalyticsConfigurations",
           SendTo(&Media::send_GetCompatibleVideoAnalyticsConfigurations, media,
                  [this](_trt__GetCompatibleVideoAnalyticsConfigurations& r) { r.ProfileToken = profileToken; })},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetCompatibleVideoAnalyticsConfigurationsResponse response;
            MediaBindingProxy(context).recv_GetCompatibleVideoAnalyticsConfigurations(response);
            if (Faulted(context, rc, call, &Context::MediaAnalyticsFallback)) return;
            AnalyticsAccepted();
            SetSucceeded(rc);
            if (call.mode == kReread) {
              const bool listed = !response.Configurations.empty();
              const bool changed = ReloadAnalyticsConfiguration(response.Configurations);
              if (listed && (!m_analyticsModel || ChooseAnalyticsConfiguration(response.Configurations) == nullptr)) {
                LogLine(host::kLogError, "Media1 analytics config issue");
              }
              rc.changed = changed;
            } else {
              AdoptAnalyticsConfiguration(response.Configurations, false);
            }
            SetErrorStatus(ipcam::TransportStatus::Ok());
          });
    case K::TrtGetVideoAnalyticsConfigurations:
      return requests.MakeTo(
          media,
          {kind, "trtGetVideoAnalyticsConfigurations", SendTo(&Media::send_GetVideoAnalyticsConfigurations, media)},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetVideoAnalyticsConfigurationsResponse response;
            MediaBindingProxy(context).recv_GetVideoAnalyticsConfigurations(response);
            if (Faulted(context, rc, call, &Context::AnalyticsRetry)) return;
            authState = kAuthAccepted;
            SetSucceeded(rc);
            rc.changed = ReloadAnalyticsConfiguration(response.Configurations);
            SetErrorStatus(ipcam::TransportStatus::Ok());
          });
    case K::TanaeGetSupportedAnalyticsModules:
      if (!m_analyticsModel) return nullptr;
      return requests.MakeTo(
          analytics,
          {kind, "TanaeGetSupportedAnalyticsModules",
           SendTo(&Rules::send_GetSupportedAnalyticsModules, analytics,
                  [this](_tan__GetSupportedAnalyticsModules& r) { r.ConfigurationToken = m_analyticsConfigToken; })},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__GetSupportedAnalyticsModulesResponse response;
            RuleEngineBindingProxy(context).recv_GetSupportedAnalyticsModules(response);
            if (Faulted(context, rc, call, &Context::AnalyticsDescriptionFailed)) return;
            AnalyticsAccepted();
            // The host hears of the descriptions with the configuration they describe, at the re-read.
            if (m_analyticsModel && AnalyticsSupport().analyticsModuleSupport &&
                response.SupportedAnalyticsModules != nullptr) {
              for (const tt__ConfigDescription* description :
                   response.SupportedAnalyticsModules->AnalyticsModuleDescription) {
                m_analyticsModel->LoadSupportedModules(description);
              }
            }
            SetSucceeded(rc);
          });
    case K::TanaeGetSupportedMetadata:
      return requests.MakeTo(
          analytics, {kind, "TanaeGetSupportedMetadata", SendTo(&Rules::send_GetSupportedMetadata, analytics)}, lines,
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__GetSupportedMetadataResponse response;
            RuleEngineBindingProxy(context).recv_GetSupportedMetadata(response);
            const bool faulted = Faulted(context, rc, call, &Context::AnalyticsDescriptionFailed);
            if (!faulted) {
              LogLine(host::kLog25, fmt::format("{} AnalyticModules discovered", response.AnalyticsModule.size()));
            }
            SetSucceeded(rc);
          });
    case K::TanreGetSupportedRules:
      if (!m_analyticsModel) return nullptr;
      return requests.MakeTo(
          analytics,
          {kind, "tanreGetSupportedRules",
           SendTo(&Rules::send_GetSupportedRules, analytics,
                  [this](_tan__GetSupportedRules& r) { r.ConfigurationToken = m_analyticsConfigToken; }),
           "TanreGetSupportedRulesSend"},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__GetSupportedRulesResponse response;
            RuleEngineBindingProxy(context).recv_GetSupportedRules(response);
            if (Faulted(context, rc, call, &Context::AnalyticsDescriptionFailed)) return;
            AnalyticsAccepted();
            // The host hears of the descriptions with the configuration they describe, at the re-read.
            if (m_analyticsModel && AnalyticsSupport().ruleSupport && response.SupportedRules != nullptr) {
              for (const tt__ConfigDescription* description : response.SupportedRules->RuleDescription) {
                m_analyticsModel->LoadSupportedRules(description);
              }
            }
            SetSucceeded(rc);
          });
    case K::TanreGetRuleOptions:
      if (!m_analyticsModel || !AnalyticsSupport().ruleOptionsSupported) return nullptr;
      return requests.MakeTo(
          analytics,
          {kind, "tanreGetRuleOptions",
           SendTo(&Rules::send_GetRuleOptions, analytics,
                  [this](_tan__GetRuleOptions& r) { r.ConfigurationToken = m_analyticsConfigToken; }),
           "TanreGetRuleOptions"},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__GetRuleOptionsResponse response;
            RuleEngineBindingProxy(context).recv_GetRuleOptions(response);
            if (Faulted(context, rc, call, &Context::AnalyticsDescriptionFailed)) return;
            AnalyticsAccepted();
            // The host hears of the descriptions with the configuration they describe, at the re-read.
            if (m_analyticsModel) {
              for (const tan__ConfigOptions* options : response.RuleOptions) {
                m_analyticsModel->LoadRuleOptions(options);
              }
            }
            SetSucceeded(rc);
          });
    default:
      return MakeAnalyticsWriteRequest(kind);
  }
}

// Media1's fall-back: a camera that cannot list the profile's compatible configurations is asked for all
// of them instead.
void Context::MediaAnalyticsFallback(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  if (UpdateAuthState(fault, rc, info)) {
    if (authState == kAuthChallenged) {
      rc.RetryNow();
    } else if (authState == kAuthDenied) {
      rc.RetryLater();
      ReportSoapFault(SessionContext(), rc.message.c_str());
    }
  } else {
    QueueSoapCallFront(MakeRequest(K::TrtGetVideoAnalyticsConfigurations));
    SetSucceeded(rc);
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

}  // namespace tessera::context
