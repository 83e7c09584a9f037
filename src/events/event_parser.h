#pragma once
// What the device hands to its event parser: the topic set of the camera's event properties, the request
// to rebuild the analytics description once the analytics capabilities are known, and the messages of
// each PullMessages answer. The parser works on the device's camera settings and raises what the
// messages say through the device's event sink.

#include <string>
#include <string_view>
#include <vector>

struct soap_dom_element;
class wsnt__NotificationMessageHolderType;
class IMessageAction;

namespace tessera::settings {
class CameraConfig;
}

class IEventParser {
 public:
  virtual ~IEventParser() = default;
  // The child elements of the answer's TopicSet.
  virtual void ParseEventProperties(tessera::settings::CameraConfig& config,
                                    const std::vector<soap_dom_element>& topics) = 0;
  virtual void BuildAnalyticsDescription(tessera::settings::CameraConfig& config) = 0;
  // The messages of one PullMessages answer; null entries are skipped.
  virtual void HandleNotificationMessages(const tessera::settings::CameraConfig& config,
                                          const std::vector<wsnt__NotificationMessageHolderType*>& messages,
                                          IMessageAction& sink) = 0;
  // One complete element or document of a metadata track, from the input whose source token is given;
  // with flush set, the object metadata collected from that input goes to the metadata rule afterwards.
  virtual void ProcessMetadataFrame(const tessera::settings::CameraConfig& config, std::string_view element,
                                    IMessageAction& sink, const std::string& sourceToken, bool flush) = 0;
};
