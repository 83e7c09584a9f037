#include "services.h"

namespace tessera::camera {

std::string_view ServiceNamespace(Service service) {
  switch (service) {
    case Service::kDevice: return "http://www.onvif.org/ver10/device/wsdl";
    case Service::kMedia: return "http://www.onvif.org/ver10/media/wsdl";
    case Service::kMedia2: return "http://www.onvif.org/ver20/media/wsdl";
    case Service::kEvents: return "http://www.onvif.org/ver10/events/wsdl";
    case Service::kDeviceIo: return "http://www.onvif.org/ver10/deviceIO/wsdl";
    case Service::kAnalytics:
      return "http://www.onvif.org/ver20/analytics/wsdl";
    case Service::kImaging:
      return "http://www.onvif.org/ver20/imaging/wsdl";
    case Service::kPtz:
      return "http://www.onvif.org/ver20/ptz/wsdl";
    case Service::kSearch:
      return "http://www.onvif.org/ver10/search/wsdl";
    case Service::kReplay:
      return "http://www.onvif.org/ver10/replay/wsdl";
  }
  return {};
}

std::string_view ServicePrefix(Service service) {
  switch (service) {
    case Service::kDevice: return "tds";
    case Service::kMedia: return "trt";
    case Service::kMedia2: return "tr2";
    case Service::kEvents: return "tev";
    case Service::kDeviceIo: return "tmd";
    case Service::kAnalytics:
      return "tan";
    case Service::kImaging:
      return "timg";
    case Service::kPtz:
      return "tptz";
    case Service::kSearch:
      return "tse";
    case Service::kReplay:
      return "trp";
  }
  return {};
}

std::string_view ServicePath(Service service) {
  switch (service) {
    case Service::kDevice: return "/onvif/device_service";
    case Service::kMedia: return "/onvif/media_service";
    case Service::kMedia2: return "/onvif/media2_service";
    case Service::kEvents: return "/onvif/events_service";
    case Service::kDeviceIo: return "/onvif/deviceio_service";
    case Service::kAnalytics:
      return "/onvif/analytics_service";
    case Service::kImaging:
      return "/onvif/imaging_service";
    case Service::kPtz:
      return "/onvif/ptz_service";
    case Service::kSearch:
      return "/onvif/search_service";
    case Service::kReplay:
      return "/onvif/replay_service";
  }
  return {};
}

std::string ServiceAddress(Service service, uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(ServicePath(service));
}

std::optional<Service> ServiceOfNamespace(std::string_view ns) {
  for (const Service service : kAllServices)
    if (ns == ServiceNamespace(service)) return service;
  if (ns == "http://www.onvif.org/ver10/deviceio/wsdl") return Service::kDeviceIo;
  return std::nullopt;
}

}  // namespace tessera::camera
