#pragma once
// The events of a simulated camera: the messages it raises, and its pull-point subscriptions, each with an
// address of its own, a termination time and the messages queued for it since its last pull.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera_settings.h"
#include "platform/clock.h"
#include "soap_envelope.h"
#include "soap_request.h"

namespace tessera::camera {

using EventItems = std::vector<std::pair<std::string, std::string>>;  // name, value

// One notification message. A property event is a state the camera also reports at a synchronisation point.
struct CameraEvent {
  std::string topic;  // with the tns1 prefix, such as "tns1:RuleEngine/CellMotionDetector/Motion"
  EventItems source;
  EventItems data;
  bool property = true;
};

// The events a camera of these settings raises.
CameraEvent CellMotionEvent(int source, bool motion);
CameraEvent MotionAlarmEvent(int source, bool motion);
CameraEvent RegionMotionEvent(int source, bool motion);
CameraEvent DigitalInputEvent(int input, bool active);
// topic without the prefix, such as "RuleEngine/FieldDetector/ObjectsInside".
CameraEvent AnalyticsEvent(const std::string& topic, int source, bool active);

// The TopicSet of GetEventProperties for the settings.
std::string TopicSetXml(const CameraSettings& settings);

// The path of a subscription's address.
inline constexpr std::string_view kSubscriptionPath = "/onvif/subscription/";

class EventBroker {
 public:
  // The CreatePullPointSubscription answer.
  Answer Create(const CameraSettings& settings, const SoapRequest& request, uint16_t port, int64_t cameraTime);
  // A request to the subscription at the path. A PullMessages that finds nothing queued answers nothing
  // and sets `holdMs` and `subscription`: the caller holds it and takes the messages when they come.
  Answer Handle(const CameraSettings& settings, const std::string& path, const SoapRequest& request, int64_t cameraTime,
                int& holdMs, uint32_t& subscription, int& limit);
  // The PullMessages answer with what is queued, at most `limit` messages.
  Answer Pull(uint32_t subscription, int limit, int64_t cameraTime);
  // True when something is queued for the subscription, or it has gone.
  bool Ready(uint32_t subscription) const;

  // Queues the event for every live subscription and remembers a property's state.
  void Push(const CameraEvent& event, int64_t cameraTime);
  // Subscriptions not unsubscribed yet, lapsed ones included until a request finds them lapsed.
  std::size_t Subscriptions() const { return subscriptions_.size(); }

 private:
  struct Subscription {
    std::string reference;
    platform::SteadyTime termination;
    std::deque<std::string> messages;
  };

  Subscription* Live(uint32_t id);
  void Queue(Subscription& subscription, const CameraEvent& event, int64_t cameraTime, const char* operation);

  std::map<uint32_t, Subscription> subscriptions_;
  uint32_t nextId_ = 1;
  // The last state of each property, by topic and source, for synchronisation points.
  std::map<std::string, CameraEvent> properties_;
  bool propertiesSeeded_ = false;
};

}  // namespace tessera::camera
