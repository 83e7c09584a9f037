// The analytics writes of a stream: the host's changes of its motion settings sent to the camera as rule
// and module requests or as a whole video analytics configuration, each followed by a re-read.
#include <sstream>

#include <fmt/format.h>

#include "analytics/cell_motion.h"
#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "settings/camera_config.h"
#include "soapH.h"
#include "soapMediaBindingProxy.h"
#include "soapRuleEngineBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr const char* kTokenParam = "VideoAnalyticsConfigToken";
constexpr const char* kNamesParam = "RuleNames";
constexpr const char* kMasksParam = "MotionByteMask";
constexpr auto kRereadDelay = std::chrono::milliseconds(250);
constexpr int32_t kInvalidArgValClass = 7;

using Names = std::vector<std::string>;

// A gSOAP context of the request's own for the configuration as last read: it is parsed there and freed
// once the request has been sent.
class ScratchSoap {
 public:
  ScratchSoap() : context(soap_new1(SOAP_C_UTFSTRING | SOAP_XML_TREE)) {}
  ~ScratchSoap() {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
  ScratchSoap(const ScratchSoap&) = delete;
  ScratchSoap& operator=(const ScratchSoap&) = delete;
  soap* context;
};

// The entry as last read with the model's items laid over it, name by name: what the model does not write
// (its dropped parameters) goes back as the camera gave it.
void Overlay(tt__Config& read, const tt__Config& built) {
  if (read.Parameters == nullptr || built.Parameters == nullptr) {
    if (built.Parameters != nullptr) read.Parameters = built.Parameters;
    return;
  }
  for (const auto& item : built.Parameters->SimpleItem) {
    auto& list = read.Parameters->SimpleItem;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& held) { return held.Name == item.Name; });
    if (found != list.end()) {
      found->Value = item.Value;
    } else {
      list.push_back(item);
    }
  }
  for (const auto& item : built.Parameters->ElementItem) {
    auto& list = read.Parameters->ElementItem;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& held) { return held.Name == item.Name; });
    if (found != list.end()) {
      found->__any = item.__any;
    } else {
      list.push_back(item);
    }
  }
}

}  // namespace

std::string SerializeAnalyticsConfiguration(const tt__VideoAnalyticsConfiguration& configuration) {
  ScratchSoap scratch;
  std::ostringstream out;
  scratch.context->os = &out;
  const int result = soap_write_tt__VideoAnalyticsConfiguration(scratch.context, &configuration);
  scratch.context->os = nullptr;
  return result == SOAP_OK ? out.str() : std::string();
}

std::shared_ptr<SoapCall> Context::AnalyticsReread() {
  if (device.UsesMedia1() || device.Media2Address().empty()) {
    return device.Media1Address().empty() ? nullptr : MakeRequest(K::TrtGetVideoAnalyticsConfigurations);
  }
  return NextStep(K::Tr2GetAnalyticsConfigurations, kReread);
}

void Context::QueueAnalyticsRereadLater() {
  if (auto reread = AnalyticsReread()) QueueDelayed(std::move(reread), platform::SteadyNow() + kRereadDelay);
}

void Context::QueueCompatibleRereadLater() {
  if (auto reread = NextStep(K::TrtGetCompatibleVideoAnalyticsConfigurations, kReread)) {
    QueueDelayed(std::move(reread), platform::SteadyNow() + kRereadDelay);
  }
}

// The whole configuration for SetVideoAnalyticsConfiguration: the camera's as last read, with the model's
// modules and rules in it. With onlyModule and onlyRule set just those two of the model are laid over.
tt__VideoAnalyticsConfiguration* Context::AnalyticsConfigurationToWrite(soap* scratch, soap* context,
                                                                        ov::OwnerList& owners,
                                                                        const ov::Module* onlyModule,
                                                                        const ov::Rule* onlyRule) const {
  tt__VideoAnalyticsConfiguration* configuration = nullptr;
  if (!analyticsLastRead.empty()) {
    std::istringstream in(analyticsLastRead);
    scratch->is = &in;
    configuration = soap_new_tt__VideoAnalyticsConfiguration(scratch);
    if (soap_read_tt__VideoAnalyticsConfiguration(scratch, configuration) != SOAP_OK) configuration = nullptr;
    scratch->is = nullptr;
  }
  if (configuration == nullptr) {
    configuration = soap_new_tt__VideoAnalyticsConfiguration(scratch);
    configuration->token = m_analyticsModel->Token();
  }
  configuration->Name = m_analyticsModel->Name();
  configuration->UseCount = 0;
  if (configuration->AnalyticsEngineConfiguration == nullptr) {
    configuration->AnalyticsEngineConfiguration = ov::MakeOwned<tt__AnalyticsEngineConfiguration>(owners);
  }
  if (configuration->RuleEngineConfiguration == nullptr) {
    configuration->RuleEngineConfiguration = ov::MakeOwned<tt__RuleEngineConfiguration>(owners);
  }
  const auto place = [&](std::vector<tt__Config*>& list, const std::string& name, tt__Config* built) {
    for (tt__Config*& held : list) {
      if (held != nullptr && held->Name == name) {
        Overlay(*held, *built);
        return;
      }
    }
    list.push_back(built);
  };
  const auto drop = [](std::vector<tt__Config*>& list, const std::string& name) {
    std::erase_if(list, [&](const tt__Config* held) { return held != nullptr && held->Name == name; });
  };
  for (const ov::Module* module : m_analyticsModel->ModulesOfTypeOrAll(ov::kModuleAll)) {
    if (onlyModule != nullptr && module != onlyModule) continue;
    if (module->changeState == ov::Delete) {
      drop(configuration->AnalyticsEngineConfiguration->AnalyticsModule, module->name);
      continue;
    }
    tt__Config* built = ov::MakeOwned<tt__Config>(owners);
    module->Build(context, owners, *built);
    place(configuration->AnalyticsEngineConfiguration->AnalyticsModule, module->name, built);
  }
  for (const ov::Rule* rule : m_analyticsModel->AllRules()) {
    if (onlyRule != nullptr && rule != onlyRule) continue;
    if (rule->changeState == ov::Delete) {
      drop(configuration->RuleEngineConfiguration->Rule, rule->name);
      continue;
    }
    tt__Config* built = ov::MakeOwned<tt__Config>(owners);
    rule->Build(context, owners, *built);
    place(configuration->RuleEngineConfiguration->Rule, rule->name, built);
  }
  return configuration;
}

// The named rules of the model, each built into a new entry.
static std::vector<tt__Config*> BuildRules(const ov::AnalyticsConfiguration& model, const Names& names, soap* context,
                                           ov::OwnerList& owners) {
  std::vector<tt__Config*> out;
  for (const std::string& name : names) {
    const ov::Rule* rule = model.FindRule(name);
    if (rule == nullptr) continue;
    tt__Config* config = ov::MakeOwned<tt__Config>(owners);
    rule->Build(context, owners, *config);
    out.push_back(config);
  }
  return out;
}

std::shared_ptr<SoapCall> Context::MakeAnalyticsWriteRequest(SoapCallKind kind) {
  using Media = MediaBindingProxy;
  using Rules = RuleEngineBindingProxy;
  const std::string& media = device.Media1Address();
  const std::string& analytics = device.AnalyticsAddress();
  const auto lines = Lines(Wording::kPlain, Wording::kDot);
  switch (kind) {
    case K::TanreCreateRules:
      return requests.MakeTo(analytics,
                             {kind, "tanreCreateRules",
                              [this, &analytics](soap* context, const SoapCall& call) {
                                const Names names = call.Get<Names>(kNamesParam);
                                _tan__CreateRules request;
                                request.ConfigurationToken = call.Get<std::string>(kTokenParam);
                                ov::OwnerList owners;
                                if (m_analyticsModel)
                                  request.Rule = BuildRules(*m_analyticsModel, names, context, owners);
                                return Rules(context).send_CreateRules(analytics.c_str(), nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tan__CreateRulesResponse response;
                               RuleEngineBindingProxy(context).recv_CreateRules(response);
                               if (Faulted(context, rc, call, &Context::AnalyticsCreateFailed)) return;
                               Handled(rc);
                             });
    case K::TanreDeleteRules:
      return requests.MakeTo(analytics,
                             {kind, "tanreDeleteRules",
                              [&analytics](soap* context, const SoapCall& call) {
                                _tan__DeleteRules request;
                                request.RuleName = call.Get<Names>(kNamesParam);
                                request.ConfigurationToken = call.Get<std::string>(kTokenParam);
                                return Rules(context).send_DeleteRules(analytics.c_str(), nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tan__DeleteRulesResponse response;
                               RuleEngineBindingProxy(context).recv_DeleteRules(response);
                               if (Faulted(context, rc, call, &Context::AnalyticsDeleteFailed)) return;
                               Handled(rc);
                             });
    case K::TanreModifyRules:
      return requests.MakeTo(analytics,
                             {kind, "tanreModifyRules",
                              [this, &analytics](soap* context, const SoapCall& call) {
                                const Names names = call.Get<Names>(kNamesParam);
                                _tan__ModifyRules request;
                                request.ConfigurationToken = call.Get<std::string>(kTokenParam);
                                ov::OwnerList owners;
                                if (m_analyticsModel)
                                  request.Rule = BuildRules(*m_analyticsModel, names, context, owners);
                                return Rules(context).send_ModifyRules(analytics.c_str(), nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tan__ModifyRulesResponse response;
                               RuleEngineBindingProxy(context).recv_ModifyRules(response);
                               if (Faulted(context, rc, call, &Context::AnalyticsModifyFailed)) {
                                 SetSucceeded(rc);
                                 return;
                               }
                               Handled(rc);
                               QueueAnalyticsRereadLater();
                             });
    case K::TanreModifyCellMotionRules:
      return requests.MakeTo(
          analytics,
          {kind, "TanreModifyCellMotionRules",
           [&analytics](soap* context, const SoapCall& call) {
             const std::string token = call.Get<std::string>(kTokenParam);
             const Names masks = call.Get<Names>(kMasksParam);
             const Names names = call.Get<Names>(kNamesParam);
             _tan__ModifyRules request;
             request.ConfigurationToken = token;
             ov::OwnerList owners;
             for (std::size_t i = 0; i < names.size() && i < masks.size(); ++i) {
               tt__Config* config = ov::MakeOwned<tt__Config>(owners);
               config->Name = names[i];
               config->Type = "tt:CellMotionDetector";
               config->Parameters = ov::MakeOwned<tt__ItemList>(owners);
               for (const auto& [name, value] : {std::pair<const char*, std::string>{"ActiveCells", masks[i]},
                                                 {"MinCount", "5"},
                                                 {"AlarmOnDelay", "1000"},
                                                 {"AlarmOffDelay", "1000"}}) {
                 _tt__ItemList_SimpleItem item;
                 item.Name = name;
                 item.Value = value;
                 config->Parameters->SimpleItem.push_back(std::move(item));
               }
               request.Rule.push_back(config);
             }
             return Rules(context).send_ModifyRules(analytics.c_str(), nullptr, &request);
           },
           "tanreModifyCellMotionRules", "tanreModifyRules"},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__ModifyRulesResponse response;
            RuleEngineBindingProxy(context).recv_ModifyRules(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
                return;
              }
              if (fault.faultClass == kInvalidArgValClass) {
                // The camera takes no rule of its own: the whole configuration goes instead. Without a
                // media service it cannot, and the configuration is read back as it stands.
                if (auto whole = MakeRequest(K::TrtSetVideoAnalyticsConfiguration)) {
                  QueueSoapCallFront(std::move(whole));
                } else {
                  QueueAnalyticsRereadLater();
                }
                SetSucceeded(rc);
                return;
              }
              if (authState == kAuthDenied) ReportSoapFault(SessionContext(), "tanreModifyRules");
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              SetSucceeded(rc);
              return;
            }
            AnalyticsAccepted();
            Handled(rc);
            QueueAnalyticsRereadLater();
          });
    case K::TanaeModifyAnalyticsModules:
      return requests.MakeTo(
          analytics,
          {kind, "tanaeModifyAnalyticsModules",
           [this, &analytics](soap* context, const SoapCall&) {
             _tan__ModifyAnalyticsModules request;
             ov::OwnerList owners;
             if (m_analyticsModel) {
               request.ConfigurationToken = m_analyticsModel->Token();
               for (const ov::Module* module : m_analyticsModel->ModulesOfTypeOrAll(ov::kModuleAll)) {
                 if (module->changeState != ov::Modify) continue;
                 tt__Config* config = ov::MakeOwned<tt__Config>(owners);
                 module->Build(context, owners, *config);
                 request.AnalyticsModule.push_back(config);
               }
             }
             return Rules(context).send_ModifyAnalyticsModules(analytics.c_str(), nullptr, &request);
           },
           "tanModifyAnalyticsModules"},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tan__ModifyAnalyticsModulesResponse response;
            RuleEngineBindingProxy(context).recv_ModifyAnalyticsModules(response);
            if (Faulted(context, rc, call, &Context::AnalyticsRetry)) return;
            AnalyticsAccepted();
            Handled(rc);
            QueueSoapCall(AnalyticsReread());
          });
    case K::SetCellMotionMask:
    case K::TrtSetVideoAnalyticsConfiguration:
      return requests.MakeTo(
          media,
          {kind, "trtSetVideoAnalyticsConfiguration",
           [this, kind, &media](soap* context, const SoapCall&) {
             if (!m_analyticsModel) return SOAP_OK;
             ScratchSoap scratch;
             ov::OwnerList owners;
             const ov::Module* module = nullptr;
             const ov::Rule* rule = nullptr;
             if (kind == K::SetCellMotionMask) {
               module = FindCellMotionPair(rule);
               if (module == nullptr) return SOAP_OK;
             }
             _trt__SetVideoAnalyticsConfiguration request;
             request.Configuration = AnalyticsConfigurationToWrite(scratch.context, context, owners, module, rule);
             request.ForcePersistence = kind == K::TrtSetVideoAnalyticsConfiguration;
             return Media(context).send_SetVideoAnalyticsConfiguration(media.c_str(), nullptr, &request);
           }},
          Lines(Wording::kPlain, Wording::kPlain), [this, kind](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__SetVideoAnalyticsConfigurationResponse response;
            MediaBindingProxy(context).recv_SetVideoAnalyticsConfiguration(response);
            if (Faulted(context, rc, call, &Context::AnalyticsRetry)) {
              if (rc.requeue) return;
            } else {
              Handled(rc);
            }
            if (kind == K::TrtSetVideoAnalyticsConfiguration) {
              QueueSoapCallFront(NextStep(K::TrtGetCompatibleVideoAnalyticsConfigurations, kReread));
            } else {
              QueueCompatibleRereadLater();
            }
          });
    default:
      return nullptr;
  }
}

// The engine and rule the camera settings name, when the model holds them as the cell-motion pair.
const ov::Module* Context::FindCellMotionPair(const ov::Rule*& rule) const {
  const std::optional<std::string> moduleName = device.Config().GetMotionModuleName();
  const std::optional<std::string> ruleName = device.Config().GetMotionRuleName();
  if (!m_analyticsModel || !moduleName || !ruleName || moduleName->empty() || ruleName->empty()) return nullptr;
  const auto* module = dynamic_cast<const ov::CellMotionDetectorEngine*>(m_analyticsModel->FindModule(*moduleName));
  rule = dynamic_cast<const ov::CellMotionDetectorRule*>(m_analyticsModel->FindRule(*ruleName));
  return rule != nullptr ? module : nullptr;
}

// Create and delete: an authentication failure is tried again, any other fault ends the write; CreateRules
// reports it while access is denied.
void Context::AnalyticsRuleWriteFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info,
                                       bool reportWhenDenied) {
  if (UpdateAuthState(fault, rc, info)) {
    rc.Requeue();
  } else {
    if (reportWhenDenied && authState == kAuthDenied) ReportSoapFault(SessionContext(), rc.message.c_str());
    SetSucceeded(rc);
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
}

void Context::AnalyticsCreateFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  AnalyticsRuleWriteFailed(fault, rc, info, true);
}

void Context::AnalyticsDeleteFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info) {
  AnalyticsRuleWriteFailed(fault, rc, info, false);
}

}  // namespace tessera::context
