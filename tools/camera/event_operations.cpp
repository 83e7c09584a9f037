// The events service: its capabilities and the topics the camera publishes.
#include "operations.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kGetEventProperties = R"(<tev:GetEventPropertiesResponse>
<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>
<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>
<wstop:TopicSet>
<tns1:VideoSource wstop:topic="false">
<tns1:MotionAlarm wstop:topic="true">
<tt:MessageDescription IsProperty="true">
<tt:Source><tt:SimpleItemDescription Name="Source" Type="tt:ReferenceToken"/></tt:Source>
<tt:Data><tt:SimpleItemDescription Name="State" Type="xs:boolean"/></tt:Data>
</tt:MessageDescription>
</tns1:MotionAlarm>
</tns1:VideoSource>
<tns1:Device wstop:topic="false">
<tns1:Trigger wstop:topic="false">
<tns1:DigitalInput wstop:topic="true">
<tt:MessageDescription IsProperty="true">
<tt:Source><tt:SimpleItemDescription Name="InputToken" Type="tt:ReferenceToken"/></tt:Source>
<tt:Data><tt:SimpleItemDescription Name="LogicalState" Type="xs:boolean"/></tt:Data>
</tt:MessageDescription>
</tns1:DigitalInput>
</tns1:Trigger>
</tns1:Device>
</wstop:TopicSet>
<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet</wsnt:TopicExpressionDialect>
<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete</wsnt:TopicExpressionDialect>
<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</tev:MessageContentFilterDialect>
<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>
</tev:GetEventPropertiesResponse>)";

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tev:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kEvents) +
                "</tev:GetServiceCapabilitiesResponse>");
}

Answer GetEventProperties(OperationContext&) { return SoapOk(kGetEventProperties); }

constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetEventProperties", GetEventProperties},
};

}  // namespace

std::span<const OperationEntry> EventOperations() { return kOperations; }

}  // namespace tessera::camera
