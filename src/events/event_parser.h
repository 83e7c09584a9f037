#pragma once
// What the device hands to its event parser: the topic set of the camera's event properties, the request
// to rebuild the analytics description once the analytics capabilities are known, the messages of each
// PullMessages answer and the elements of the metadata stream. The parser works on the device's camera
// settings and raises what the messages say through the device's event sink.

#include <string>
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
  // One complete element of the metadata stream: event messages go to the sink, object metadata is
  // collected and, with flush, handed to the sink. The events' time is the one the device holds.
  virtual void ProcessMetadataFrame(tessera::settings::CameraConfig& config, const std::string& element,
                                    IMessageAction& sink, const std::string& sourceName, bool flush) = 0;
};
