/*
 * Turns camera state changes into ONVIF notification messages and serves them through pull-point
 * subscriptions. Push records a property's latest state and queues the rendered message for the
 * subscriptions held; Create opens a subscription, and Handle routes the requests sent to its
 * address. A pull that finds nothing returns an empty Answer with a hold time, after which the
 * caller watches Ready and calls Pull. Lifetimes run on the steady clock, while the times written
 * into messages come from the cameraTime passed in, so a camera clock that is wrong or jumps does
 * not alter expiry. Nothing here locks, so calls on one broker must not overlap.
 */
#include "camera_events.h"

#include <tinyxml2.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// Used when a request names no termination time; one that is given but unreadable is refused
// instead.
constexpr int kDefaultLifetimeSeconds = 60;
// Used for a missing Timeout and also for an unreadable one, so a bad Timeout does not fail the
// pull.
constexpr int kDefaultPullSeconds = 10;

// Formats in UTC whatever the host's time zone: 86400 gives "1970-01-02T00:00:00Z".
std::string UtcText(int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// "PT1M", "PT60S", "PT1M30S": the seconds of a duration in minutes and seconds; nothing for other text.
std::optional<int> DurationSeconds(const std::string& text) {
  // Only durations that start with the time part are read, so "P1D" yields nothing.
  if (text.rfind("PT", 0) != 0) return std::nullopt;
  int total = 0;
  // -1 means that no digits are waiting for a unit, which is how "PTS" is told apart from "PT0S".
  int number = -1;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      // Checked after each digit, so a long run of digits is rejected before the number can
      // overflow an int.
      if (number > 86400) return std::nullopt;
    } else if ((c == 'H' || c == 'M' || c == 'S') && number >= 0) {
      // "PT1M30S" adds 60 at the M and 30 at the S, giving 90.
      total += number * (c == 'H' ? 3600 : c == 'M' ? 60 : 1);
      number = -1;
    } else {
      return std::nullopt;
    }
  }
  // Digits left without a unit, as in "PT30", make the text invalid. A bare "PT" gives 0, which
  // Create and Handle refuse as a lifetime.
  return number < 0 ? std::optional<int>(total) : std::nullopt;
}

std::string ItemsXml(const EventItems& items) {
  std::string out;
  for (const auto& [name, value] : items)
    out += "<tt:SimpleItem Name=\"" + EscapeXml(name) + "\" Value=\"" + EscapeXml(value) + "\"/>";
  return out;
}

// Leaves the data items out, so the true and false states of one input share a key and the newer
// replaces the older. Input 0 has the key "tns1:Device/Trigger/DigitalInput|InputToken=Input0".
std::string PropertyKey(const CameraEvent& event) {
  std::string key = event.topic;
  for (const auto& [name, value] : event.source) key += "|" + name + "=" + value;
  return key;
}

// Both arguments are inserted as ready-made XML without escaping.
std::string Description(const char* sources, const char* data) {
  return std::string("<tt:MessageDescription IsProperty=\"true\"><tt:Source>") + sources + "</tt:Source><tt:Data>" +
         data + "</tt:Data></tt:MessageDescription>";
}

// A malformed subscription number, an unknown one and an expired one all get this same fault.
Answer LapsedFault() {
  return SoapFault({"env:Sender", "ter:InvalidArgVal", "No such subscription, or it has lapsed", 400});
}

// The SubscriptionId element of the request's header, as the subscription handed it out.
bool CarriesReference(const SoapRequest& request, const std::string& reference, const std::string& ns) {
  const auto* id = FirstChild(request.Header(), "SubscriptionId");
  return id != nullptr && id->GetText() != nullptr && reference == id->GetText() && NamespaceOf(*id) == ns;
}

}  // namespace

// The topic and item names have to agree with those TopicSetXml declares for the cell motion
// topic; change both together. The same holds for the other event builders below.
CameraEvent CellMotionEvent(int source, bool motion) {
  return {"tns1:RuleEngine/CellMotionDetector/Motion",
          {{"VideoSourceConfigurationToken", VideoSourceToken(source)},
           {"VideoAnalyticsConfigurationToken", "Analytics_" + std::to_string(source)},
           {"Rule", "MotionRule"}},
          {{"IsMotion", XmlBool(motion)}}};
}

CameraEvent MotionAlarmEvent(int source, bool motion) {
  return {"tns1:VideoSource/MotionAlarm", {{"Source", VideoSourceToken(source)}}, {{"State", XmlBool(motion)}}};
}

// Names its source items VideoSource and RuleName, unlike the cell motion event, so a client
// cannot read both with one set of names.
CameraEvent RegionMotionEvent(int source, bool motion) {
  return {"tns1:RuleEngine/MotionRegionDetector/Motion",
          {{"VideoSource", VideoSourceToken(source)}, {"RuleName", "Region"}},
          {{"State", XmlBool(motion)}}};
}

CameraEvent DigitalInputEvent(int input, bool active) {
  return {"tns1:Device/Trigger/DigitalInput",
          {{"InputToken", "Input" + std::to_string(input)}},
          {{"LogicalState", XmlBool(active)}}};
}

// Adds the tns1 prefix itself, so the topic must come without it. Every analytics topic reports
// its state as IsInside.
CameraEvent AnalyticsEvent(const std::string& topic, int source, bool active) {
  return {"tns1:" + topic,
          {{"VideoSourceConfigurationToken", VideoSourceToken(source)}, {"Rule", "Rule"}},
          {{"IsInside", XmlBool(active)}}};
}

std::string TopicSetXml(const CameraSettings& settings) {
  std::string out = "<wstop:TopicSet>";
  if (settings.motionAlarmTopic) {
    out += "<tns1:VideoSource wstop:topic=\"false\"><tns1:MotionAlarm wstop:topic=\"true\">" +
           Description(R"(<tt:SimpleItemDescription Name="Source" Type="tt:ReferenceToken"/>)",
                       R"(<tt:SimpleItemDescription Name="State" Type="xs:boolean"/>)") +
           "</tns1:MotionAlarm></tns1:VideoSource>";
  }
  // Collects the cell, region and analytics topics first, so that they share a single RuleEngine
  // parent element.
  std::string ruleEngine;
  if (settings.cellMotionTopic) {
    ruleEngine +=
        "<tns1:CellMotionDetector wstop:topic=\"false\"><tns1:Motion wstop:topic=\"true\">" +
        Description(R"(<tt:SimpleItemDescription Name="VideoSourceConfigurationToken" Type="tt:ReferenceToken"/>)"
                    R"(<tt:SimpleItemDescription Name="VideoAnalyticsConfigurationToken" Type="tt:ReferenceToken"/>)"
                    R"(<tt:SimpleItemDescription Name="Rule" Type="xs:string"/>)",
                    R"(<tt:SimpleItemDescription Name="IsMotion" Type="xs:boolean"/>)") +
        "</tns1:Motion></tns1:CellMotionDetector>";
  }
  if (settings.regionMotionTopic) {
    ruleEngine += "<tns1:MotionRegionDetector wstop:topic=\"false\"><tns1:Motion wstop:topic=\"true\">" +
                  Description(R"(<tt:SimpleItemDescription Name="VideoSource" Type="tt:ReferenceToken"/>)"
                              R"(<tt:SimpleItemDescription Name="RuleName" Type="xs:string"/>)",
                              R"(<tt:SimpleItemDescription Name="State" Type="xs:boolean"/>)") +
                  "</tns1:Motion></tns1:MotionRegionDetector>";
  }
  for (const std::string& topic : settings.analyticsTopics) {
    // "RuleEngine/FieldDetector/ObjectsInside": one element per part, the description in the last.
    std::string open;
    std::string close;
    std::size_t start = 0;
    std::vector<std::string> parts;
    // Splits at the slashes; the last part has no slash after it and ends the loop through the
    // break.
    while (start <= topic.size()) {
      const auto slash = topic.find('/', start);
      parts.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Topics outside RuleEngine, or with nothing below it, are left out of the topic set. The
    // first part is not written here because the shared parent supplies it.
    if (parts.size() < 2 || parts.front() != "RuleEngine") continue;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // Only the last part is marked as a topic. For "RuleEngine/FieldDetector/ObjectsInside",
      // FieldDetector gets "false" and ObjectsInside "true".
      open += "<tns1:" + parts[i] + " wstop:topic=\"" + XmlBool(i + 1 == parts.size()) + "\">";
      // Each closing tag goes in front of the earlier ones, so the elements close in the reverse
      // of the order they opened.
      close = "</tns1:" + parts[i] + ">" + close;
    }
    ruleEngine +=
        open +
        Description(R"(<tt:SimpleItemDescription Name="VideoSourceConfigurationToken" Type="tt:ReferenceToken"/>)"
                    R"(<tt:SimpleItemDescription Name="Rule" Type="xs:string"/>)",
                    R"(<tt:SimpleItemDescription Name="IsInside" Type="xs:boolean"/>)") +
        close;
  }
  // With no rule topic enabled the parent is omitted altogether.
  if (!ruleEngine.empty()) out += "<tns1:RuleEngine wstop:topic=\"false\">" + ruleEngine + "</tns1:RuleEngine>";
  out +=
      "<tns1:Device wstop:topic=\"false\"><tns1:Trigger wstop:topic=\"false\"><tns1:DigitalInput wstop:topic=\"true\">" +
      Description(R"(<tt:SimpleItemDescription Name="InputToken" Type="tt:ReferenceToken"/>)",
                  R"(<tt:SimpleItemDescription Name="LogicalState" Type="xs:boolean"/>)") +
      "</tns1:DigitalInput></tns1:Trigger></tns1:Device>";
  out += "</wstop:TopicSet>";
  return out;
}

Answer EventBroker::Create(const CameraSettings& settings, const SoapRequest& request, uint16_t port,
                           int64_t cameraTime) {
  // Runs once per broker. It enters each enabled motion topic and each digital input as inactive,
  // so a synchronisation point has states to report before anything has happened. Analytics topics
  // are not seeded and appear only once one is pushed.
  if (!propertiesSeeded_) {
    propertiesSeeded_ = true;
    for (int source = 0; source < settings.videoSources; ++source) {
      if (settings.motionAlarmTopic)
        properties_[PropertyKey(MotionAlarmEvent(source, false))] = MotionAlarmEvent(source, false);
      if (settings.cellMotionTopic)
        properties_[PropertyKey(CellMotionEvent(source, false))] = CellMotionEvent(source, false);
      if (settings.regionMotionTopic)
        properties_[PropertyKey(RegionMotionEvent(source, false))] = RegionMotionEvent(source, false);
    }
    for (int input = 0; input < settings.digitalInputs; ++input)
      properties_[PropertyKey(DigitalInputEvent(input, false))] = DigitalInputEvent(input, false);
  }
  const std::string asked = ChildText(request.Element(), "InitialTerminationTime");
  // No text gives 60 seconds and "PT2M" gives 120. Unreadable text becomes -1, so the test below
  // refuses it together with a zero duration.
  const int lifetime = asked.empty() ? kDefaultLifetimeSeconds : DurationSeconds(asked).value_or(-1);
  if (lifetime <= 0) return SoapFault(InvalidArgument("ter:InvalidArgVal", "InitialTerminationTime not understood"));

  // Taken only after the lifetime is accepted. Ids count up and are not handed out again when a
  // subscription ends, so an old address does not lead to a newer subscription.
  const uint32_t id = nextId_++;
  Subscription& subscription = subscriptions_[id];
  subscription.termination = platform::SteadyNow() + std::chrono::seconds(lifetime);
  // With this setting the client is given port 1 in place of the camera's port, although the
  // subscription itself exists as usual.
  const uint16_t addressPort = settings.unreachableSubscription ? 1 : port;
  const std::string address =
      "http://127.0.0.1:" + std::to_string(addressPort) + std::string(kSubscriptionPath) + std::to_string(id);
  std::string reference;
  // Without a configured namespace the reference stays empty, and Handle then skips its header
  // check.
  if (!settings.referenceNamespace.empty()) {
    subscription.reference = "sub-" + std::to_string(id);
    reference = "<wsa5:ReferenceParameters><ref:Subscription xmlns:ref=\"" + EscapeXml(settings.referenceNamespace) +
                "\">" + subscription.reference + "</ref:Subscription></wsa5:ReferenceParameters>";
  }
  // The termination time is stated on the camera's clock, so a client should measure it against
  // the CurrentTime next to it and not against its own clock.
  return SoapOk(
      "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference "
      "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\"><wsa5:Address>" +
      address + "</wsa5:Address>" + reference + "</tev:SubscriptionReference><wsnt:CurrentTime>" + UtcText(cameraTime) +
      "</wsnt:CurrentTime><wsnt:TerminationTime>" + UtcText(cameraTime + lifetime) +
      "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
}

// Expired subscriptions are removed here, when a lookup meets them, and not by a timer. The
// returned pointer stays valid until that entry is erased, since a std::map does not move its
// elements when others come or go.
EventBroker::Subscription* EventBroker::Live(uint32_t id) {
  const auto found = subscriptions_.find(id);
  if (found == subscriptions_.end()) return nullptr;
  if (found->second.termination <= platform::SteadyNow()) {
    subscriptions_.erase(found);
    return nullptr;
  }
  return &found->second;
}

Answer EventBroker::Handle(const CameraSettings& settings, const std::string& path, const SoapRequest& request,
                           int64_t cameraTime, int& holdMs, uint32_t& id, int& limit) {
  // Cleared first so that the early returns do not leave the caller with values from a previous
  // request.
  holdMs = 0;
  id = 0;
  // The path must begin with kSubscriptionPath; substr throws if it is shorter than that.
  const std::string number = path.substr(kSubscriptionPath.size());
  // At most nine digits, so the largest value, 999999999, fits in 32 bits and stoul has nothing to
  // throw on.
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
    return LapsedFault();
  id = static_cast<uint32_t>(std::stoul(number));
  Subscription* subscription = Live(id);
  if (subscription == nullptr) return LapsedFault();
  if (!subscription->reference.empty() &&
      !CarriesReference(request, subscription->reference, settings.referenceNamespace)) {
    return SoapFault({"env:Sender", "ter:InvalidArgVal", "The subscription's reference parameter is missing", 400});
  }
  const std::string& operation = request.Operation();
  if (operation == "SetSynchronizationPoint") {
    // Queues every remembered state for this subscription alone, behind whatever already waits.
    // The messages carry the time of this request, not the time the state last changed.
    for (const auto& [key, event] : properties_) Queue(*subscription, event, cameraTime, "Initialized");
    return SoapOk("<tev:SetSynchronizationPointResponse/>");
  }
  if (operation == "PullMessages") {
    const int seconds = DurationSeconds(ChildText(request.Element(), "Timeout")).value_or(kDefaultPullSeconds);
    const std::string limitText = ChildText(request.Element(), "MessageLimit");
    // Falls back to one message for a limit that is missing, not purely digits or longer than six
    // characters, and raises "0" to 1. "25" gives 25, while "1000000" has seven characters and
    // gives 1.
    limit = limitText.empty() || limitText.size() > 6 || limitText.find_first_not_of("0123456789") != std::string::npos
                ? 1
                : std::max(1, std::stoi(limitText));
    if (!subscription->messages.empty()) return Pull(id, limit, cameraTime);
    // The empty Answer is not meant to be sent: it tells the caller to keep the request open for
    // up to this long, then call Pull with the id and limit set here.
    holdMs = seconds * 1000;
    return {};
  }
  if (operation == "Renew") {
    const std::string asked = ChildText(request.Element(), "TerminationTime");
    const int lifetime = asked.empty() ? kDefaultLifetimeSeconds : DurationSeconds(asked).value_or(-1);
    if (lifetime <= 0) return SoapFault(InvalidArgument("ter:InvalidArgVal", "TerminationTime not understood"));
    // The new lifetime counts from now and is not added to what was left: with 20 seconds to go,
    // "PT1M" leaves 60, not 80. A refused renewal leaves the old time in force.
    subscription->termination = platform::SteadyNow() + std::chrono::seconds(lifetime);
    return SoapOk("<wsnt:RenewResponse><wsnt:TerminationTime>" + UtcText(cameraTime + lifetime) +
                  "</wsnt:TerminationTime><wsnt:CurrentTime>" + UtcText(cameraTime) +
                  "</wsnt:CurrentTime></wsnt:RenewResponse>");
  }
  if (operation == "Unsubscribe") {
    // The subscription pointer is dangling after this. A pull still held for this id becomes
    // Ready, and its Pull answers with the fault.
    subscriptions_.erase(id);
    return SoapOk("<wsnt:UnsubscribeResponse/>");
  }
  return SoapFault(ActionNotSupported(settings));
}

Answer EventBroker::Pull(uint32_t id, int limit, int64_t cameraTime) {
  // Looked up again because a held pull may come back after the subscription has expired or been
  // unsubscribed.
  Subscription* subscription = Live(id);
  if (subscription == nullptr) return LapsedFault();
  std::string messages;
  // Takes the oldest first and leaves the rest for the next pull: five queued with a limit of 2
  // leaves three. An empty queue gives a normal response without messages, as when the hold time
  // runs out.
  for (int taken = 0; taken < limit && !subscription->messages.empty(); ++taken) {
    messages += subscription->messages.front();
    subscription->messages.pop_front();
  }
  // Converts the time left on the steady clock into camera time, dropping fractions: 12.7 seconds
  // left is reported as 12.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(subscription->termination - platform::SteadyNow());
  return SoapOk("<tev:PullMessagesResponse><tev:CurrentTime>" + UtcText(cameraTime) +
                "</tev:CurrentTime><tev:TerminationTime>" + UtcText(cameraTime + left.count()) +
                "</tev:TerminationTime>" + messages + "</tev:PullMessagesResponse>");
}

// A missing or expired subscription counts as ready so that a held pull ends and gets its fault
// instead of waiting out the hold. Being const, this leaves the erasing to Live.
bool EventBroker::Ready(uint32_t id) const {
  const auto found = subscriptions_.find(id);
  return found == subscriptions_.end() || !found->second.messages.empty() ||
         found->second.termination <= platform::SteadyNow();
}

void EventBroker::Push(const CameraEvent& event, int64_t cameraTime) {
  // Overwrites the state kept under the same topic and source, so a synchronisation point reports
  // the latest one. Events that are not properties are queued but not remembered.
  if (event.property) properties_[PropertyKey(event)] = event;
  for (auto& [id, subscription] : subscriptions_) Queue(subscription, event, cameraTime, "Changed");
}

// Renders the message to text at once, so its UtcTime is when it was queued, however late it is
// pulled. The operation is "Initialized" for a synchronisation point and "Changed" for a push, and
// is left out for events that are not properties.
void EventBroker::Queue(Subscription& subscription, const CameraEvent& event, int64_t cameraTime,
                        const char* operation) {
  const std::string property = event.property ? std::string(" PropertyOperation=\"") + operation + "\"" : "";
  subscription.messages.push_back(
      "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" +
      EscapeXml(event.topic) + "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + UtcText(cameraTime) + "\"" +
      property + "><tt:Source>" + ItemsXml(event.source) + "</tt:Source><tt:Data>" + ItemsXml(event.data) +
      "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>");
}

}  // namespace tessera::camera
