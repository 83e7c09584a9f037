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
 xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl"
 xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"
 xmlns:tse="http://www.onvif.org/ver10/search/wsdl"
 xmlns:trp="http://www.onvif.org/ver10/replay/wsdl"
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

constexpr std::string_view kBodyStart = "<env:Body>";
// A response element of another operation, as a camera that mixes up its answers sends it.
constexpr std::string_view kOtherElement =
    "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>";
constexpr std::string_view kUnexpectedChild = R"(<tds:Unexpected env:mustUnderstand="true">1</tds:Unexpected>)";
// Past the client's 16 MiB cap, whatever the answer it pads.
constexpr std::size_t kOversizedPadding = (std::size_t{16} << 20) + 4096;

// Puts the child first into the body's first element; the envelope is left as it is when it has none.
std::string WithFirstChild(std::string envelope, std::string_view child) {
  const std::size_t body = envelope.find(kBodyStart);
  if (body == std::string::npos) return envelope;
  const std::size_t open = envelope.find('<', body + kBodyStart.size());
  const std::size_t close = open == std::string::npos ? std::string::npos : envelope.find('>', open);
  if (close == std::string::npos) return envelope;
  if (envelope[close - 1] != '/') return envelope.insert(close + 1, child);
  std::size_t nameEnd = open + 1;
  while (nameEnd < close - 1 && envelope[nameEnd] != ' ' && envelope[nameEnd] != '\n') ++nameEnd;
  const std::string name = envelope.substr(open + 1, nameEnd - open - 1);
  envelope.replace(close - 1, 2, ">" + std::string(child) + "</" + name + ">");
  return envelope;
}

}  // namespace

Answer MakeOddAnswer(OddAnswer odd, Answer own) {
  switch (odd) {
    case OddAnswer::kOtherElement:
      return SoapOk(kOtherElement);
    case OddAnswer::kUnexpectedChild:
      own.body = WithFirstChild(std::move(own.body), kUnexpectedChild);
      return own;
    case OddAnswer::kEmptyHttp400:
      return Answer{400, {}, {}};
    case OddAnswer::kOversized: {
      const std::size_t body = own.body.find(kBodyStart);
      if (body != std::string::npos)
        own.body.insert(body + kBodyStart.size(), "<!--" + std::string(kOversizedPadding, ' ') + "-->");
      return own;
    }
  }
  return own;
}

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
