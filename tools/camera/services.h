#pragma once
// The ONVIF services a simulated camera offers: their namespaces, the prefixes its answers use for them,
// and the paths of their addresses on the camera's port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::camera {

enum class Service { kDevice, kMedia, kMedia2, kEvents, kDeviceIo, kAnalytics, kImaging, kPtz, kSearch, kReplay };

inline constexpr Service kAllServices[] = {Service::kDevice,   Service::kMedia,     Service::kMedia2,  Service::kEvents,
                                           Service::kDeviceIo, Service::kAnalytics, Service::kImaging, Service::kPtz,
                                           Service::kSearch,   Service::kReplay};

std::string_view ServiceNamespace(Service service);
// "tds", "trt", "tr2", "tev", "tmd", "tan", "timg", "tptz", "tse", "trp"
std::string_view ServicePrefix(Service service);
std::string_view ServicePath(Service service);    // "/onvif/device_service", ...
std::string ServiceAddress(Service service, uint16_t port);

// The service whose namespace a request's body element is in; cameras spell the device-IO one both ways.
std::optional<Service> ServiceOfNamespace(std::string_view ns);

}  // namespace tessera::camera
