#include "soap_envelope.h"

#include "xml_text.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kEnvelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"
 xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:tt="http://www.onvif.org/ver10/schema"
 xmlns:tds="http://www.onvif.org/ver10/device/wsdl"
 xmlns:trt="http://www.onvif.org/ver10/media/wsdl"
 xmlns:tr2="http://www.onvif.org/ver20/media/wsdl"
 xmlns:tev="http://www.onvif.org/ver10/events/wsdl"
 xmlns:tmd="http://www.onvif.org/ver10/deviceIO/wsdl"
 xmlns:tan="http://www.onvif.org/ver20/analytics/wsdl"
 xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"
 xmlns:wstop="http://docs.oasis-open.org/wsn/t-1"
 xmlns:tns1="http://www.onvif.org/ver10/topics"
 xmlns:ter="http://www.onvif.org/ver10/error">
<env:Body>)";

constexpr std::string_view kEnvelopeEnd = "</env:Body>\n</env:Envelope>\n";

constexpr std::string_view kFault = R"(<env:Fault>
<env:Code><env:Value>{code}</env:Value><env:Subcode><env:Value>{subcode}</env:Value></env:Subcode></env:Code>
<env:Reason><env:Text xml:lang="en">{reason}</env:Text></env:Reason>
</env:Fault>)";

constexpr std::string_view kFaultWithoutSubcode = R"(<env:Fault>
<env:Code><env:Value>{code}</env:Value></env:Code>
<env:Reason><env:Text xml:lang="en">{reason}</env:Text></env:Reason>
</env:Fault>)";

}  // namespace

std::string WrapEnvelope(std::string_view bodyContent) {
  std::string out(kEnvelopeStart);
  out += bodyContent;
  out += kEnvelopeEnd;
  return out;
}

Answer SoapOk(std::string_view bodyContent) { return Answer{200, WrapEnvelope(bodyContent), {}}; }

Answer SoapFault(const FaultSpec& fault) {
  const std::string content =
      fault.subcode.empty()
          ? FillTemplate(kFaultWithoutSubcode, {{"code", fault.code}, {"reason", fault.reason}})
          : FillTemplate(kFault, {{"code", fault.code}, {"subcode", fault.subcode}, {"reason", fault.reason}});
  return Answer{fault.httpStatus, WrapEnvelope(content), {}};
}

}  // namespace tessera::camera
