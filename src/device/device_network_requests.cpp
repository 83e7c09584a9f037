// The camera's network interface, protocols, default gateway and NTP server.
#include <arpa/inet.h>

#include <exception>
#include <optional>

#include "device/tessera_device.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "plugin/ip_plugin_instance.h"
#include "soapDeviceBindingProxy.h"
#include "soapH.h"

namespace host = tessera::host;

namespace {

constexpr int kMaxIpv4Prefix = 32;

bool IsDottedIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The name the host offers, IPv6 hosts giving none.
std::optional<std::string> HostName(const tt__NetworkHost& host) {
  if (host.Type == tt__NetworkHostType::IPv4) {
    if (host.IPv4Address != nullptr) return *host.IPv4Address;
    if (host.DNSname != nullptr) return *host.DNSname;
  }
  if (host.Type == tt__NetworkHostType::DNS && host.DNSname != nullptr) return *host.DNSname;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SoapCall> TesseraDevice::MakeNetworkRequest(SoapCallKind kind) {
  using K = SoapCallKind;
  using Device = DeviceBindingProxy;
  using tessera::net::SendTo;
  switch (kind) {
    case K::TdsGetNetworkInterfaces:
      return requests.Make({kind, "GetNetworkInterfaces", SendTo(&Device::send_GetNetworkInterfaces, deviceServiceUrl)},
                           [this](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__GetNetworkInterfacesResponse response;
                             DeviceBindingProxy(context).recv_GetNetworkInterfaces(response);
                             const SoapFault fault = ClassifySoapFault(context);
                             if (fault.soapError == SOAP_OK) {
                               const tt__NetworkInterface* first =
                                   response.NetworkInterfaces.empty() ? nullptr : response.NetworkInterfaces.front();
                               if (first != nullptr && first->Info != nullptr) {
                                 identity.serial = first->Info->HwAddress;
                                 interfaceToken = first->token;
                                 if (first->IPv4 != nullptr && first->IPv4->Config != nullptr) {
                                   const tt__IPv4Configuration* ipv4 = first->IPv4->Config;
                                   networkSettings.dhcp = ipv4->DHCP;
                                   if (!ipv4->Manual.empty() && ipv4->Manual.front() != nullptr) {
                                     networkSettings.address = ipv4->Manual.front()->Address;
                                     networkSettings.prefixLength = ipv4->Manual.front()->PrefixLength;
                                   }
                                 }
                               }
                             } else if (UpdateAuthState(fault, rc, call.lastResult)) {
                               rc.Requeue();
                               return;
                             } else {
                               SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
                             }
                             // The sequence goes on whatever the camera thinks of this request.
                             SettleAuthState();
                             QueueSoapCall(MakeRequest(useGetCapabilities ? K::TdsGetCapabilities : K::TdsGetServices));
                             SetSucceeded(rc);
                             SetErrorStatus(ipcam::TransportStatus::Ok());
                           });
    case K::TdsGetNetworkProtocols:
      return requests.Make(
          {kind, "tdsGetNetworkProtocols", SendTo(&Device::send_GetNetworkProtocols, deviceServiceUrl)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tds__GetNetworkProtocolsResponse response;
            DeviceBindingProxy(context).recv_GetNetworkProtocols(response);
            if (!Answered(context, rc, call)) return;
            networkProtocols.clear();
            if (response.NetworkProtocols.empty()) {
              networkProtocols.emplace_back(static_cast<uint32_t>(tt__NetworkProtocolType::HTTP), endpoint.port);
            }
            for (const tt__NetworkProtocol* protocol : response.NetworkProtocols) {
              if (protocol == nullptr || !protocol->Enabled || protocol->Port.empty()) continue;
              networkProtocols.emplace_back(static_cast<uint32_t>(protocol->Name),
                                            static_cast<uint32_t>(protocol->Port.front()));
            }
            SetSucceeded(rc);
          });
    case K::TdsGetNetworkDefaultGateway:
      return requests.Make(
          {kind, "tdsGetNetworkDefaultGateway", SendTo(&Device::send_GetNetworkDefaultGateway, deviceServiceUrl)},
          [this](soap* context, ResCode& rc, const SoapCall&) {
            _tds__GetNetworkDefaultGatewayResponse response;
            DeviceBindingProxy(context).recv_GetNetworkDefaultGateway(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError == SOAP_OK) {
              const tt__NetworkGateway* gateway = response.NetworkGateway;
              if (gateway != nullptr && !gateway->IPv4Address.empty() &&
                  gateway->IPv4Address.front() != networkSettings.gateway) {
                networkSettings.gateway = gateway->IPv4Address.front();
                rc.changed = true;
              }
            } else {
              ReportSoapFault(context, "tdsGetNetworkDefaultGateway");
            }
            SetSucceeded(rc);
          });
    case K::TdsSetNetworkInterfaces:
      return requests.Make(
          {kind, "tdsSetNetworkInterfaces",
           [this](soap* context, const SoapCall& call) {
             const auto values = call.Get<onvif::NetworkConfigInfo>("NetworkConfig");
             _tds__SetNetworkInterfaces request;
             request.InterfaceToken = interfaceToken;
             tt__NetworkInterfaceSetConfiguration configuration;
             tt__IPv4NetworkInterfaceSetConfiguration ipv4;
             bool dhcp = values.dhcp;
             ipv4.DHCP = &dhcp;
             tt__PrefixedIPv4Address manual;
             if (!values.dhcp && !values.address.empty() && values.prefixLength != 0) {
               manual.Address = values.address;
               manual.PrefixLength = values.prefixLength;
               ipv4.Manual.push_back(&manual);
             }
             configuration.IPv4 = &ipv4;
             request.NetworkInterface = &configuration;
             return DeviceBindingProxy(context).send_SetNetworkInterfaces(services.device.c_str(), nullptr, &request);
           }},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tds__SetNetworkInterfacesResponse response;
            DeviceBindingProxy(context).recv_SetNetworkInterfaces(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              ReportSoapFault(context, "tdsSetNetworkInterfaces");
              return;
            }
            try {
              const auto values = call.Get<onvif::NetworkConfigInfo>("NetworkConfig");
              networkSettings.address = values.address;
              networkSettings.prefixLength = values.prefixLength;
              networkSettings.dhcp = values.dhcp;
            } catch (const std::exception& e) {
              host::Log(host::kLogError, "%s: ERROR processing response %s (%s)", endpoint.host.c_str(),
                        "tdsSetNetworkInterfaces", e.what());
              return;
            }
            SetSucceeded(rc);
            rc.changed = true;
          });
    case K::TdsSetNetworkDefaultGateway:
      return requests.Make({kind, "tdsSetNetworkDefaultGateway",
                            SendTo(&Device::send_SetNetworkDefaultGateway, services.device,
                                   [](_tds__SetNetworkDefaultGateway& request, const SoapCall& call) {
                                     request.IPv4Address.push_back(call.Get<std::string>("DefaultGateway"));
                                   })},
                           [this](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__SetNetworkDefaultGatewayResponse response;
                             DeviceBindingProxy(context).recv_SetNetworkDefaultGateway(response);
                             const SoapFault fault = ClassifySoapFault(context);
                             if (fault.soapError != SOAP_OK) {
                               ReportSoapFault(context, "tdsSetNetworkDefaultGateway");
                               return;
                             }
                             try {
                               networkSettings.gateway = call.Get<std::string>("DefaultGateway");
                             } catch (const std::exception& e) {
                               host::Log(host::kLogError, "%s: ERROR processing response %s (%s)",
                                         endpoint.host.c_str(), "tdsSetNetworkDefaultGateway", e.what());
                               return;
                             }
                             // The camera accepted the gateway: the request is done, not failed.
                             SetSucceeded(rc);
                             rc.changed = true;
                           });
    case K::TdsGetNTP:
      return requests.Make(
          {kind, "GetNTP", SendTo(&Device::send_GetNTP, services.device), "tdsGetNTP"},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tds__GetNTPResponse response;
            DeviceBindingProxy(context).recv_GetNTP(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) rc.Requeue();
              if (tessera::device::IsSoapFaultAnswer(fault.soapError)) SetSucceeded(rc);
              return;
            }
            const tt__NTPInformation* information = response.NTPInformation;
            if (information == nullptr) return;
            SettleAuthState();
            for (const tt__NetworkHost* host : information->FromDHCP ? information->NTPFromDHCP : information->NTPManual) {
              if (host == nullptr) continue;
              if (const auto name = HostName(*host)) {
                cameraNtpServer = *name;
                break;
              }
            }
            const std::string wanted = WantedNtpServer();
            if (!wanted.empty() && wanted != cameraNtpServer) {
              cameraNtpServer = wanted;
              QueueSoapCall(MakeRequest(K::TdsSetNTP));
            }
            SetErrorStatus(ipcam::TransportStatus::Ok());
            SetSucceeded(rc);
          });
    case K::TdsSetNTP:
      return requests.Make({kind, "SetNTP",
                            [this](soap* context, const SoapCall&) {
                              _tds__SetNTP request;
                              request.FromDHCP = false;
                              tt__NetworkHost host;
                              if (IsDottedIpv4(cameraNtpServer)) {
                                host.Type = tt__NetworkHostType::IPv4;
                                host.IPv4Address = soap_new_std__string(context);
                                *host.IPv4Address = cameraNtpServer;
                              } else {
                                host.Type = tt__NetworkHostType::DNS;
                                host.DNSname = soap_new_std__string(context);
                                *host.DNSname = cameraNtpServer;
                              }
                              request.NTPManual.push_back(&host);
                              return DeviceBindingProxy(context).send_SetNTP(services.device.c_str(), nullptr,
                                                                             &request);
                            },
                            "tdsSetNTP"},
                           [this](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__SetNTPResponse response;
                             DeviceBindingProxy(context).recv_SetNTP(response);
                             const SoapFault fault = ClassifySoapFault(context);
                             if (fault.soapError == SOAP_OK) {
                               SettleAuthState();
                               SetSucceeded(rc);
                               return;
                             }
                             if (UpdateAuthState(fault, rc, call.lastResult)) rc.Requeue();
                             if (tessera::device::IsSoapFaultAnswer(fault.soapError)) SetSucceeded(rc);
                           });
    default:
      return nullptr;
  }
}

std::string TesseraDevice::WantedNtpServer() const {
  if (instance != nullptr && !instance->NtpServerAddress().empty()) return instance->NtpServerAddress();
  return localAddress;
}

void TesseraDevice::ApplyNetworkConfig(const onvif::NetworkConfigInfo& values) {
  const char* address = endpoint.host.c_str();
  if (values.gateway != networkSettings.gateway) {
    // An empty or malformed gateway would leave the camera without a route; it is never sent.
    if (!IsDottedIpv4(values.gateway)) {
      host::Log(host::kLogError, "%s: Network gateway \"%s\" is not an IPv4 address; the gateway is left as it is",
                address, values.gateway.c_str());
    } else if (auto call = MakeRequest(SoapCallKind::TdsSetNetworkDefaultGateway)) {
      call->Set("DefaultGateway", values.gateway);
      QueueSoapCall(std::move(call));
    }
  }
  if (values.dhcp == networkSettings.dhcp && values.address == networkSettings.address &&
      values.prefixLength == networkSettings.prefixLength) {
    return;
  }
  // Turning DHCP off without a usable static address would take the camera off the network.
  if (!values.dhcp &&
      (!IsDottedIpv4(values.address) || values.prefixLength <= 0 || values.prefixLength > kMaxIpv4Prefix)) {
    host::Log(host::kLogError,
              "%s: Network address \"%s\" with prefix length %d is not a usable IPv4 address; the interface is "
              "left as it is",
              address, values.address.c_str(), values.prefixLength);
    return;
  }
  if (auto call = MakeRequest(SoapCallKind::TdsSetNetworkInterfaces)) {
    call->Set("NetworkConfig", values);
    QueueSoapCall(std::move(call));
  }
}

void TesseraDevice::OnNtpServerChanged() {
  const std::string wanted = WantedNtpServer();
  // With neither a host setting nor a connection there is no server to name; an empty one would leave
  // the camera without any.
  if (cameraNtpServer.empty() || wanted.empty() || wanted == cameraNtpServer) return;
  cameraNtpServer = wanted;
  QueueSoapCall(MakeRequest(SoapCallKind::TdsSetNTP));
}
