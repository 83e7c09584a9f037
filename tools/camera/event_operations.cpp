// The events service: its capabilities and the topics the camera publishes. Its pull points are the
// camera's own (camera_events.h).
#include "camera_events.h"
#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// The answer's body, constant but for {topics}, which GetEventProperties fills for each request.
// It uses the prefixes tev and wsnt without declaring them, so the envelope around it has to.
constexpr std::string_view kGetEventProperties = R"(<tev:GetEventPropertiesResponse>
<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>
<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>
{topics}
<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet</wsnt:TopicExpressionDialect>
<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete</wsnt:TopicExpressionDialect>
<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</tev:MessageContentFilterDialect>
<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>
</tev:GetEventPropertiesResponse>)";

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tev:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kEvents) +
                "</tev:GetServiceCapabilitiesResponse>");
}

// The topic set is made from the settings of the camera that was asked, so one template serves
// cameras that publish different topics.
Answer GetEventProperties(OperationContext& c) {
  return SoapOk(FillTemplateRaw(kGetEventProperties, {{"topics", TopicSetXml(c.settings)}}));
}

constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetEventProperties", GetEventProperties},
};

}  // namespace

// The span points into kOperations, which has static storage, so it stays valid for the whole run.
std::span<const OperationEntry> EventOperations() { return kOperations; }

}  // namespace tessera::camera
