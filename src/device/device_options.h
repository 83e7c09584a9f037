#pragma once
// The options an installer may append to a device's address after "#": each key with the values it admits
// ("*" admits any). Keys outside this table are dropped; other values are kept as invalid.

#include <array>
#include <cstddef>

namespace tessera::device {

inline constexpr std::array<const char*, 15> kDeviceOptionsSchema = {
    "transport:http,udp,rtsp",
    "profile:*",
    "nat:*",
    "timestamp:server",
    "bank:*",
    "http:1.0,1.1",
    "events:pull,stream",
    "use_caps:on,off",
    "tunnel_alive:auto,get_parameter,set_parameter,options,none",
    "config:dynamic,json",
    "media1:on",
    "motion:alarm,cell,region",
    "wstoken:on",
    "netconfig:on",
    "absoluteptz:on",
};

}  // namespace tessera::device
