// The events service: whether the camera offers pull points and renewal, and which topics it publishes.
#include <cstring>

#include "device/tessera_device.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapPullPointSubscriptionBindingProxy.h"
#include "util/strings.h"

namespace host = tessera::host;

namespace {

constexpr const char* kConcreteSetDialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
constexpr const char* kConcreteDialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
constexpr const char* kItemFilterDialect = "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter";

// The binding keeps WSPullPointSupport among the attributes it does not name.
bool PullPointOffered(const tev__Capabilities& capabilities) {
  for (const soap_dom_attribute* a = &capabilities.__anyAttribute; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->text == nullptr) continue;
    const char* colon = std::strrchr(a->name, ':');
    const char* local = colon != nullptr ? colon + 1 : a->name;
    if (std::strcmp(local, "WSPullPointSupport") == 0) {
      return std::strcmp(a->text, "true") == 0 || std::strcmp(a->text, "1") == 0;
    }
  }
  return false;
}

std::string TrimmedBlanks(const std::string& text) {
  constexpr const char* kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::shared_ptr<SoapCall> TesseraDevice::MakeEventRequest(SoapCallKind kind) {
  using K = SoapCallKind;
  using Events = PullPointSubscriptionBindingProxy;
  using tessera::net::SendTo;
  using tessera::settings::EventType;
  switch (kind) {
    case K::TeveGetServiceCapabilities:
      return requests.Make(
          {kind, "TeveGetServiceCapabilities", SendTo(&Events::send_GetServiceCapabilities, services.events)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            eventPropertiesOk = false;
            _tev__GetServiceCapabilitiesResponse response;
            PullPointSubscriptionBindingProxy(context).recv_GetServiceCapabilities(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (call.lastResult.httpStatus == 500) {
                host::Log(host::kLogError, "%s unable to get event properties, may fail to get any events",
                          endpoint.host.c_str());
                SetSucceeded(rc);
              } else if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
              }
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            SettleAuthState();
            SetSucceeded(rc);
            if (const tev__Capabilities* c = response.Capabilities) {
              if (c->MaxNotificationProducers != nullptr) renewSupported = true;
              if (PullPointOffered(*c)) {
                const EventType type = services.analytics.empty() ? EventType::kPull : EventType::kAll;
                config.SetMotionEventType(type);
                config.SetInputEventType(type);
              }
            }
            host::Log(host::kLog25, "%s TeveGetServiceCapabilities suceeded", endpoint.host.c_str());
          });
    case K::TeveGetEventProperties:
      return requests.Make(
          {kind, "teveGetEventProperties", SendTo(&Events::send_GetEventProperties, services.events)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            eventPropertiesOk = false;
            _tev__GetEventPropertiesResponse response;
            PullPointSubscriptionBindingProxy(context).recv_GetEventProperties(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
              } else {
                host::Log(host::kLogError, "%s unable to get event properties, may fail to get any events",
                          endpoint.host.c_str());
                SetSucceeded(rc);
              }
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            SettleAuthState();
            SetSucceeded(rc);
            host::Log(host::kLog25, "%s get event properties suceeded", endpoint.host.c_str());
            bool concreteSet = false;
            bool concrete = false;
            for (const std::string& dialect : response.wsnt__TopicExpressionDialect) {
              const std::string trimmed = TrimmedBlanks(dialect);
              if (trimmed == kConcreteSetDialect) {
                concreteSet = true;
              } else if (trimmed == kConcreteDialect) {
                concrete = true;
              }
            }
            bool itemFilter = false;
            for (const std::string& dialect : response.MessageContentFilterDialect) {
              if (dialect == kItemFilterDialect) itemFilter = true;
            }
            const wstop__TopicSetType* topics = response.wstop__TopicSet;
            const bool hasTopics = topics != nullptr && !topics->__any.empty();
            eventPropertiesOk = hasTopics && concreteSet && concrete && !response.TopicNamespaceLocation.empty() && itemFilter;
            SetErrorStatus(ipcam::TransportStatus::Ok());
            if (topics != nullptr && eventParser != nullptr) eventParser->ParseEventProperties(config, topics->__any);
            rc.changed = true;
          });
    default:
      return nullptr;
  }
}
