#pragma once
// What a simulated camera remembers between requests: the settings its Set operations change (clock mode,
// network, NTP, relays, digital inputs, encoder configurations, the metadata configuration). It starts from the
// camera's settings.

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <utility>
#include <vector>

#include "camera_settings.h"
#include "recording_state.h"

namespace tessera::camera {

struct NetworkProtocol {
  std::string name;  // "HTTP", "HTTPS", "RTSP"
  bool enabled = true;
  int port = 0;
};

struct NtpHost {
  std::string type;  // "IPv4", "IPv6" or "DNS"
  std::string address;
};

struct RelayState {
  std::string token;
  std::string mode = "Bistable";     // or "Monostable"
  std::string delayTime = "PT1S";
  std::string idleState = "open";    // or "closed"
  std::string logicalState = "inactive";
};

struct DigitalInputState {
  std::string token;
  std::string idleState = "closed";
};

// An encoder configuration as a SetVideoEncoderConfiguration left it, by its token; the values as the
// answers write them.
struct EncoderSetting {
  std::string encoding;  // empty: each service's own name of the profile's codec
  std::string width;
  std::string height;
  std::string quality;
  std::string frameRate;
};

// One rule or analytics module: its name, type and parameters; an element item's content is kept as the
// XML text it came in.
struct AnalyticsEntry {
  std::string name;
  std::string type;
  std::vector<std::pair<std::string, std::string>> simpleItems;
  std::vector<std::pair<std::string, std::string>> elementItems;
};

// The one video analytics configuration of the camera, as its writes leave it.
struct AnalyticsConfigurationState {
  std::vector<AnalyticsEntry> modules;
  std::vector<AnalyticsEntry> rules;
  bool persisted = true;  // the ForcePersistence of the last SetVideoAnalyticsConfiguration
};

struct CameraState {
  std::string dateTimeType = "Manual";  // or "NTP"
  bool daylightSavings = false;
  std::string timeZone = "UTC0";

  std::string interfaceToken = "eth0";
  std::string hwAddress;
  std::string address = "127.0.0.1";
  int prefixLength = 8;
  bool dhcp = false;
  std::string gateway = "127.0.0.1";
  std::vector<NetworkProtocol> protocols;

  bool ntpFromDhcp = false;
  std::vector<NtpHost> ntpServers;

  std::vector<RelayState> relays;
  std::vector<DigitalInputState> inputs;

  // Only the configurations written since the camera started; the others answer their defaults.
  std::map<std::string, EncoderSetting> encoders;

  // The imaging adjustments' values by name, as SetImagingSettings left them; and whether focus moves.
  std::map<std::string, std::string> imagingValues;
  bool focusMoving = false;

  // The PTZ node's presets (token, name) in the order made, the next token number, and the profiles the
  // PTZ configuration was added to.
  std::vector<std::pair<std::string, std::string>> presets;
  int nextPresetToken = 1;
  std::set<std::string> ptzProfiles;

  // The metadata configuration's Events element (a write sets it) and the profiles it was added to.
  bool metadataEvents = false;
  std::set<std::string> metadataProfiles;

  AnalyticsConfigurationState analytics;
  // The audio encoder each profile holds, by profile token, and the encodings written since the start,
  // by configuration token.
  std::map<std::string, std::string> profileAudioEncoders;
  std::map<std::string, std::string> audioEncodings;
  RecordingSearches searches;
};

CameraState MakeInitialState(const CameraSettings& settings, uint16_t port);

}  // namespace tessera::camera
