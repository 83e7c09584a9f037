// The generated binding driven the way the transport drives it: no socket, requests
// captured from fsend, answers served through frecv.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "soapDeviceBindingProxy.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soapPullPointSubscriptionBindingProxy.h"
#include "soapSearchBindingProxy.h"
#include "wsaapi.h"
#include "wsseapi-lite.h"

namespace {

// Nothing connects to this address, since fconnect is replaced; it is passed to the send calls and
// comes back in the To header.
constexpr const char* kEndpoint = "http://127.0.0.1:8080/onvif/device_service";
// The SOAP 1.2 envelope namespace. BodyChild rejects an envelope of any other, so a binding that
// fell back to SOAP 1.1 would fail the tests.
constexpr const char* kSoapEnvelope = "http://www.w3.org/2003/05/soap-envelope";

// What one exchange put on the wire and what the camera answers.
struct Wire {
  // Grows with each fsend call, because gSOAP may hand over one message in several buffers.
  std::string sent;
  std::string answer;
  // Offset in answer of the next byte to serve; it never passes the answer's size.
  size_t read = 0;
};

struct SoapDeleter {
  // The order matters: soap_destroy deletes the managed C++ objects, soap_end frees the remaining
  // context data, and soap_free releases the context both of them need.
  void operator()(soap* ctx) const {
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
  }
};
using SoapPtr = std::unique_ptr<soap, SoapDeleter>;

// A context set up as the transport sets its own: UTF-8 strings, buffered plain XML (the
// HTTP layer is not gSOAP's), and hooks in place of the socket.
SoapPtr MakeContext(Wire& wire) {
  SoapPtr ctx{soap_new1(SOAP_C_UTFSTRING)};
  soap_set_imode(ctx.get(), SOAP_ENC_PLAIN);
  soap_set_omode(ctx.get(), SOAP_IO_BUFFER | SOAP_ENC_PLAIN);
  // The hooks are plain function pointers and cannot capture, so they find their Wire through
  // user. The Wire must outlive the context, which is why the tests declare it first.
  ctx->user = &wire;
  // Reports a connection without opening one, so that the send calls go on to write their message.
  ctx->fconnect = [](soap*, const char*, const char*, int) { return SOAP_OK; };
  ctx->fsend = [](soap* s, const char* data, size_t size) {
    static_cast<Wire*>(s->user)->sent.append(data, size);
    return SOAP_OK;
  };
  ctx->frecv = [](soap* s, char* buffer, size_t size) {
    auto& w = *static_cast<Wire*>(s->user);
    // Serves what fits and is left: a 10-byte answer read into 4-byte buffers comes as 4, 4, 2 and
    // then 0, which gSOAP takes as the end of input.
    const size_t n = std::min(size, w.answer.size() - w.read);
    std::memcpy(buffer, w.answer.data() + w.read, n);
    w.read += n;
    return n;
  };
  return ctx;
}

// The namespace URI bound to an element's prefix, looked up through its ancestors.
std::string NamespaceOf(const tinyxml2::XMLElement* element) {
  const std::string_view name = element->Name();
  const auto colon = name.find(':');
  // The attribute that would declare the prefix: "tt:Data" looks for "xmlns:tt", and a name
  // without a prefix for the default "xmlns".
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  // Walking outwards from the element itself makes the nearest declaration win, as XML scoping
  // demands. The document node at the top is no element and is skipped.
  for (const tinyxml2::XMLNode* node = element; node; node = node->Parent()) {
    if (const auto* e = node->ToElement()) {
      if (const char* uri = e->Attribute(attribute.c_str())) return uri;
    }
  }
  // An undeclared prefix gives an empty string, which matches none of the expected URIs.
  return {};
}

// Strips the prefix, so the tests do not depend on the prefixes the serialiser picks; NamespaceOf
// checks the other half of the name.
std::string LocalName(const tinyxml2::XMLElement* element) {
  const std::string_view name = element->Name();
  const auto colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// The first child element of the SOAP Body of a serialised envelope.
const tinyxml2::XMLElement* BodyChild(const tinyxml2::XMLDocument& doc) {
  // Null stands for several cases: no root, an envelope of the wrong name or namespace, no Body,
  // or a Body without child elements. Callers assert on it before going on.
  const auto* envelope = doc.RootElement();
  if (!envelope || LocalName(envelope) != "Envelope" || NamespaceOf(envelope) != kSoapEnvelope) {
    return nullptr;
  }
  for (const auto* e = envelope->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (LocalName(e) == "Body" && NamespaceOf(e) == kSoapEnvelope) return e->FirstChildElement();
  }
  return nullptr;
}

const tinyxml2::XMLElement* ChildNamed(const tinyxml2::XMLElement* parent, std::string_view local) {
  // A null parent gives null, so a failed lookup can be passed straight on. The match is by local
  // name alone and returns the first hit; where the namespace matters the caller checks it
  // separately.
  for (const auto* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
    if (LocalName(e) == local) return e;
  }
  return nullptr;
}

TEST(OnvifBinding, SerialisesRequestsIntoSoap12Envelopes) {
  struct Case {
    const char* name;
    // Each entry builds its proxy on the context it is given, so the bytes pass through that
    // context's hooks and land in the Wire.
    std::function<int(soap*)> send;
    const char* body_namespace;
    const char* body_element;
    const char* child;  // a child of the body element and its text, when the request has one
    const char* child_text;
  };
  const Case cases[] = {
      {"device GetSystemDateAndTime",
       [](soap* s) {
         DeviceBindingProxy proxy(s);
         _tds__GetSystemDateAndTime request;
         return proxy.send_GetSystemDateAndTime(kEndpoint, nullptr, &request);
       },
       "http://www.onvif.org/ver10/device/wsdl", "GetSystemDateAndTime", nullptr, nullptr},
      {"media2 GetProfiles",
       [](soap* s) {
         Media2BindingProxy proxy(s);
         _tr2__GetProfiles request;
         // Type may occur several times in the request, hence a vector; one entry gives one Type
         // element.
         request.Type.push_back("All");
         return proxy.send_GetProfiles(kEndpoint, nullptr, &request);
       },
       "http://www.onvif.org/ver20/media/wsdl", "GetProfiles", "Type", "All"},
      {"media GetStreamUri",
       [](soap* s) {
         MediaBindingProxy proxy(s);
         _trt__GetStreamUri request;
         request.ProfileToken = "main";
         return proxy.send_GetStreamUri(kEndpoint, nullptr, &request);
       },
       "http://www.onvif.org/ver10/media/wsdl", "GetStreamUri", "ProfileToken", "main"},
      // xsd:dateTime travels as a timeval: 1700000000 s is 2023-11-14T22:13:20Z.
      {"search FindEvents",
       [](soap* s) {
         SearchBindingProxy proxy(s);
         _tse__FindEvents request;
         // Seconds and microseconds: 250000 µs becomes the fraction .250000 in the expected text.
         request.StartPoint = {1700000000, 250000};
         request.KeepAliveTime = "PT10S";
         return proxy.send_FindEvents(kEndpoint, nullptr, &request);
       },
       "http://www.onvif.org/ver10/search/wsdl", "FindEvents", "StartPoint",
       "2023-11-14T22:13:20.250000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    // A fresh Wire and context for each case, so that sent holds one envelope and no state carries
    // over.
    auto ctx = MakeContext(wire);
    // A failed ASSERT ends the whole test, so the cases after it do not run; the trace above names
    // the case that failed.
    ASSERT_EQ(c.send(ctx.get()), SOAP_OK);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(wire.sent.c_str()), tinyxml2::XML_SUCCESS) << wire.sent;
    const auto* body = BodyChild(doc);
    ASSERT_NE(body, nullptr) << wire.sent;
    EXPECT_EQ(LocalName(body), c.body_element);
    EXPECT_EQ(NamespaceOf(body), c.body_namespace);
    // GetSystemDateAndTime has no content, so its name and namespace are all there is to compare.
    if (c.child) {
      const auto* child = ChildNamed(body, c.child);
      ASSERT_NE(child, nullptr) << wire.sent;
      // The child must be in the same namespace as the body element: a right local name in a wrong
      // namespace would still be refused by a strict camera.
      EXPECT_EQ(NamespaceOf(child), c.body_namespace);
      EXPECT_STREQ(child->GetText(), c.child_text);
    }
  }
}

// The pull point's requests carry WS-Addressing headers, and requests to cameras that want
// it a WS-Security UsernameToken.
TEST(OnvifBinding, AddsAddressingAndSecurityHeaders) {
  Wire wire;
  auto ctx = MakeContext(wire);
  // The WS-Addressing calls work on the plugin's data, so it has to be registered before
  // soap_wsa_request.
  ASSERT_EQ(soap_register_plugin(ctx.get(), soap_wsa), SOAP_OK);
  PullPointSubscriptionBindingProxy proxy(ctx.get());
  constexpr const char* kAction = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
  // This call and the next fill the SOAP header kept in the context. The send serialises that
  // header, so both must come before it.
  ASSERT_EQ(soap_wsa_request(ctx.get(), "urn:uuid:5f0c6ad1-23d4-4bb6-9a51-9a0e8c1d1e01", kEndpoint, kAction), SOAP_OK);
  // The text form puts the password in the token as it is, which lets the test compare it
  // literally; a digest would differ from run to run.
  ASSERT_EQ(soap_wsse_add_UsernameTokenText(ctx.get(), "Auth", "operator", "opensesame"), SOAP_OK);
  _tev__PullMessages request;
  // Durations are strings in this binding, passed on in their XML form, unlike dateTime, which is
  // converted.
  request.Timeout = "PT5S";
  request.MessageLimit = 10;
  ASSERT_EQ(proxy.send_PullMessages(kEndpoint, kAction, &request), SOAP_OK);

  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(wire.sent.c_str()), tinyxml2::XML_SUCCESS) << wire.sent;
  // Header is a child of the envelope and a sibling of Body, so it is looked up from the root.
  const auto* header = ChildNamed(doc.RootElement(), "Header");
  ASSERT_NE(header, nullptr) << wire.sent;

  const struct { const char* element; const char* ns; const char* text; } addressing[] = {
      {"MessageID", "http://www.w3.org/2005/08/addressing", "urn:uuid:5f0c6ad1-23d4-4bb6-9a51-9a0e8c1d1e01"},
      {"To", "http://www.w3.org/2005/08/addressing", kEndpoint},
      {"Action", "http://www.w3.org/2005/08/addressing", kAction},
  };
  // The message id was given by the test rather than generated, so all three values can be
  // compared exactly.
  for (const auto& a : addressing) {
    const auto* e = ChildNamed(header, a.element);
    ASSERT_NE(e, nullptr) << a.element << "\n" << wire.sent;
    EXPECT_EQ(NamespaceOf(e), a.ns) << a.element;
    EXPECT_STREQ(e->GetText(), a.text) << a.element;
  }

  const auto* security = ChildNamed(header, "Security");
  ASSERT_NE(security, nullptr) << wire.sent;
  EXPECT_EQ(NamespaceOf(security),
            "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
  const auto* token = ChildNamed(security, "UsernameToken");
  ASSERT_NE(token, nullptr) << wire.sent;
  EXPECT_STREQ(ChildNamed(token, "Username")->GetText(), "operator");
  EXPECT_STREQ(ChildNamed(token, "Password")->GetText(), "opensesame");

  // The headers must not displace the request: the body still has to carry PullMessages with its
  // limit.
  const auto* body = BodyChild(doc);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(LocalName(body), "PullMessages");
  EXPECT_STREQ(ChildNamed(body, "MessageLimit")->GetText(), "10");
}

// The envelope prefix here is env, while the binding's table says SOAP-ENV. It still parses
// because gSOAP matches names by namespace URI.
constexpr const char* kPullMessagesAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"
    xmlns:tev="http://www.onvif.org/ver10/events/wsdl" xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"
    xmlns:tt="http://www.onvif.org/ver10/schema" xmlns:tns1="http://www.onvif.org/ver10/topics">
 <env:Body>
  <tev:PullMessagesResponse>
   <tev:CurrentTime>2024-03-05T10:20:30.125Z</tev:CurrentTime>
   <tev:TerminationTime>2024-03-05T10:21:30Z</tev:TerminationTime>
   <wsnt:NotificationMessage>
    <wsnt:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">tns1:VideoSource/MotionAlarm</wsnt:Topic>
    <wsnt:Message>
     <tt:Message UtcTime="2024-03-05T10:20:29Z" PropertyOperation="Changed">
      <tt:Source><tt:SimpleItem Name="Source" Value="VideoSource_1"/></tt:Source>
      <tt:Data><tt:SimpleItem Name="State" Value="true"/></tt:Data>
     </tt:Message>
    </wsnt:Message>
   </wsnt:NotificationMessage>
  </tev:PullMessagesResponse>
 </env:Body>
</env:Envelope>)";

// Event messages are any-typed: they must arrive whole, as DOM, next to the typed times.
TEST(OnvifBinding, ParsesPullMessagesWithTimesAndMessageTree) {
  Wire wire;
  wire.answer = kPullMessagesAnswer;
  auto ctx = MakeContext(wire);
  PullPointSubscriptionBindingProxy proxy(ctx.get());
  _tev__PullMessagesResponse answer;
  // No request is sent first: the receive half works alone and pulls the answer through frecv. The
  // message shows gSOAP's error code on failure.
  ASSERT_EQ(proxy.recv_PullMessages(answer), SOAP_OK) << ctx->error;

  // 2024-03-05T10:20:30Z and 10:21:30Z in Unix seconds.
  EXPECT_EQ(answer.CurrentTime.tv_sec, 1709634030);
  // The fraction .125 s is 125000 µs; the termination time has no fraction and must give 0.
  EXPECT_EQ(answer.CurrentTime.tv_usec, 125000);
  EXPECT_EQ(answer.TerminationTime.tv_sec, 1709634090);
  EXPECT_EQ(answer.TerminationTime.tv_usec, 0);

  ASSERT_EQ(answer.wsnt__NotificationMessage.size(), 1u);
  // The holder belongs to the context, so the pointer is good as long as ctx is.
  const auto* holder = answer.wsnt__NotificationMessage[0];
  ASSERT_NE(holder->Topic, nullptr);
  EXPECT_EQ(holder->Topic->Dialect, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");

  // The DOM element is the tt:Message inside wsnt:Message, not the wrapper itself.
  const soap_dom_element& message = holder->Message.__any;
  ASSERT_NE(message.tag(), nullptr);
  EXPECT_STREQ(message.ns(), "http://www.onvif.org/ver10/schema");
  // Skips the prefix, so "tt:Message" is compared as "Message"; the namespace was checked one line
  // earlier.
  EXPECT_STREQ(std::strchr(message.tag(), ':') + 1, "Message");
  const auto* utc = message.att_get("UtcTime");
  ASSERT_NE(utc, nullptr);
  // Inside the DOM nothing is converted: the time stays the text the camera sent, in contrast to
  // CurrentTime above.
  EXPECT_STREQ(utc->get_text(), "2024-03-05T10:20:29Z");
  const auto* data = message.elt_get("tt:Data");
  ASSERT_NE(data, nullptr);
  // Source holds a SimpleItem as well, so the search starts from Data; finding State rather than
  // Source proves that the right branch was taken.
  const auto* item = data->elt_get("tt:SimpleItem");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->att_get("Name")->get_text(), "State");
  EXPECT_STREQ(item->att_get("Value")->get_text(), "true");
}

// Faults are classified from their subcode and reason, so both must come through. The
// ONVIF error prefix is not in the binding's table, so gSOAP hands the subcode over with
// its namespace URI in place of the camera's prefix.
TEST(OnvifBinding, ReportsSoapFaultWithSubcodeAndReason) {
  Wire wire;
  wire.answer = R"(<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:ter="http://www.onvif.org/ver10/error">
 <env:Body>
  <env:Fault>
   <env:Code><env:Value>env:Sender</env:Value>
    <env:Subcode><env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code>
   <env:Reason><env:Text xml:lang="en">Sender not authorized</env:Text></env:Reason>
  </env:Fault>
 </env:Body>
</env:Envelope>)";
  auto ctx = MakeContext(wire);
  DeviceBindingProxy proxy(ctx.get());
  _tds__GetDeviceInformationResponse answer;
  // The fault comes back as the return code, and its details stay in the context, so they are read
  // from ctx and not from the answer.
  EXPECT_EQ(proxy.recv_GetDeviceInformation(answer), SOAP_FAULT);
  ASSERT_NE(soap_fault_subcode(ctx.get()), nullptr);
  // The quoted URI replaces "ter", so code that classifies faults has to look for this form or for
  // the local name after it.
  EXPECT_STREQ(soap_fault_subcode(ctx.get()), "\"http://www.onvif.org/ver10/error\":NotAuthorized");
  ASSERT_NE(soap_fault_string(ctx.get()), nullptr);
  EXPECT_STREQ(soap_fault_string(ctx.get()), "Sender not authorized");
}

// The prefixes the records are named by; a schema change that renames one breaks every
// caller, and a missing one means its types were dropped from the binding.
TEST(OnvifBinding, NamespaceTableHoldsTheBindingPrefixes) {
  // A set, so the table's order is free, but the comparison works both ways: an extra prefix fails
  // the test just as a missing one does.
  const std::set<std::string> expected = {
      "SOAP-ENV", "SOAP-ENC", "xsi",   "xsd",    "chan",  "wsa5", "c14n", "ds",   "saml1",
      "saml2",    "wsu",      "xenc",  "wsc",    "wsse",  "axt",  "fc",   "bd",   "ttr",
      "ns1",      "xmime",    "xop",   "wsrfbf", "tt",    "wstop", "wsrfr", "tan", "tds",
      "tev",      "wsnt",     "timg",  "tmd",    "tptz2", "tr2",  "trp",  "trt",  "tse"};
  std::set<std::string> prefixes;
  // The table has no length; an entry with a null id ends it.
  for (const Namespace* ns = namespaces; ns->id; ++ns) {
    prefixes.insert(ns->id);
    // soapcpp2 binds a prefix it has no namespace for to a made-up URI.
    EXPECT_EQ(std::string_view(ns->ns).find("tempuri.org"), std::string_view::npos) << ns->id;
  }
  EXPECT_EQ(prefixes, expected);

  // A sample of prefixes pinned to their URIs, since the set above would not notice a prefix bound
  // to another namespace.
  const struct { const char* prefix; const char* uri; } bindings[] = {
      {"SOAP-ENV", kSoapEnvelope},
      {"tptz2", "http://www.onvif.org/ver20/ptz/wsdl"},
      {"tr2", "http://www.onvif.org/ver20/media/wsdl"},
      {"axt", "http://www.onvif.org/ver20/analytics"},
      {"ns1", "http://www.onvif.org/ver10/pacs"},
      {"wsa5", "http://www.w3.org/2005/08/addressing"},
      {"xmime", "http://www.w3.org/2005/05/xmlmime"},
  };
  for (const auto& b : bindings) {
    const Namespace* ns = namespaces;
    while (ns->id && std::strcmp(ns->id, b.prefix) != 0) ++ns;
    // The scan stops at the match or at the null entry, so a null id here means the prefix is not
    // in the table.
    ASSERT_NE(ns->id, nullptr) << b.prefix;
    EXPECT_STREQ(ns->ns, b.uri) << b.prefix;
  }
}

}  // namespace
