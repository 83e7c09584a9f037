/*
 * Exercises a gSOAP plug-in that keeps an outgoing request in memory and plays back an answer
 * given to it, with no server involved. MakeContext installs the plug-in on a context; a proxy's
 * send call then writes through its hooks, and GetRequest returns the URL, header lines and body
 * that were captured. In the other direction SetResponse supplies the bytes, which the proxy's
 * recv call or a direct Recv takes out piece by piece. Every test declares the plug-in before the
 * context, so the context is freed first.
 */
#include "net/curl_http_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "soapDeviceBindingProxy.h"

namespace {

// Never contacted; it only has to come back unchanged as the captured URL.
constexpr const char* kEndpoint = "http://127.0.0.1:8080/onvif/device_service";

struct SoapDeleter {
  void operator()(soap* context) const {
    // The order is gSOAP's own: first the C++ objects the context manages, then its other
    // temporary data, and the context itself last, since the first two calls still need it.
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
};
using SoapPtr = std::unique_ptr<soap, SoapDeleter>;

// A context as the session makes one: UTF-8 strings, buffered plain XML, the plug-in's hooks.
SoapPtr MakeContext(CurlHttpPlugin& plugin) {
  SoapPtr context(soap_new1(SOAP_C_UTFSTRING));
  soap_set_imode(context.get(), SOAP_ENC_PLAIN);
  soap_set_omode(context.get(), SOAP_IO_BUFFER | SOAP_ENC_PLAIN);
  // An ASSERT macro can't stand here, because it returns without a value and this function has a
  // result.
  EXPECT_EQ(plugin.Install(context.get()), SOAP_OK);
  return context;
}

// Returns the lines of the first HeaderList option, or none when there is no such option. The cast
// throws if the option holds another type, which fails the test.
std::vector<std::string> HeaderLines(const CapturedRequest& request) {
  for (const auto& [option, value] : request.options)
    if (option == ipcam::EChannelOption::HeaderList) return std::any_cast<std::vector<std::string>>(value);
  return {};
}

TEST(CurlHttpPlugin, CapturesEndpointActionAndHeaderLines) {
  for (const bool close : {true, false}) {
    CurlHttpPlugin plugin;
    plugin.SetConnectionClose(close);
    SoapPtr context = MakeContext(plugin);
    DeviceBindingProxy proxy(context.get());
    _tds__GetSystemDateAndTime request;
    // No action is passed, so the generated proxy supplies the one compared below.
    ASSERT_EQ(proxy.send_GetSystemDateAndTime(kEndpoint, nullptr, &request), SOAP_OK);

    const CapturedRequest captured = plugin.GetRequest();
    EXPECT_EQ(captured.url, kEndpoint);
    const std::string action = "http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime";
    EXPECT_EQ(captured.action, action);
    // The comparison covers the order too: the content type, then the action, and the close line
    // last if it is wanted.
    std::vector<std::string> expected = {
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"",
        "SOAPAction: \"" + action + "\""};
    if (close) expected.emplace_back("Connection: close");
    EXPECT_EQ(HeaderLines(captured), expected) << close;
    // All the lines travel in a single option, not one option for each.
    EXPECT_EQ(captured.options.size(), 1u);
    EXPECT_EQ(captured.connectionClose, close);
    EXPECT_NE(captured.body.find("GetSystemDateAndTime"), std::string::npos);
    EXPECT_NE(captured.body.rfind("</SOAP-ENV:Envelope>"), std::string::npos);
  }
}

TEST(CurlHttpPlugin, WithoutActionCarriesOnlyTheBodyAndNullEndpointLeavesNoUrl) {
  CurlHttpPlugin plugin;
  SoapPtr context = MakeContext(plugin);
  context->action = nullptr;
  ASSERT_EQ(plugin.Open(context.get(), nullptr, "", 0), SOAP_OK);
  // 4 is the length of "<x/>" without its terminator, and exactly those bytes are captured.
  ASSERT_EQ(plugin.Send(context.get(), "<x/>", 4), SOAP_OK);
  const CapturedRequest captured = plugin.GetRequest();
  EXPECT_TRUE(captured.url.empty());
  EXPECT_TRUE(captured.options.empty());
  // The close line is on by default, as the three lines in the next test show, yet without an
  // action no header lines are made and the flag reads false.
  EXPECT_FALSE(captured.connectionClose);
  EXPECT_EQ(captured.body, "<x/>");
  // A null buffer is accepted whatever its length and leaves the body as it was.
  EXPECT_EQ(plugin.Send(context.get(), nullptr, 3), SOAP_OK);
  EXPECT_EQ(plugin.GetRequest().body, "<x/>");
}

// gSOAP hands its output over in pieces of its buffer size; every piece must reach the wire.
TEST(CurlHttpPlugin, RequestLargerThanGsoapsBufferIsCapturedWhole) {
  CurlHttpPlugin plugin;
  SoapPtr context = MakeContext(plugin);
  DeviceBindingProxy proxy(context.get());
  _tds__SetHostname request;
  request.Name = std::string(200000, 'h');
  ASSERT_EQ(proxy.send_SetHostname(kEndpoint, nullptr, &request), SOAP_OK);
  const CapturedRequest captured = plugin.GetRequest();
  EXPECT_GT(captured.body.size(), 200000u);
  // Finding the name in one run shows that the pieces were joined in order, with nothing lost
  // between them.
  EXPECT_NE(captured.body.find(request.Name), std::string::npos);
  EXPECT_NE(captured.body.rfind("Envelope>"), std::string::npos);
  // SetConnectionClose was not called here, so the third line shows that closing is the default.
  EXPECT_EQ(HeaderLines(captured).size(), 3u);
  EXPECT_EQ(captured.options.size(), 1u);

  // The next request starts from nothing.
  _tds__GetSystemDateAndTime small;
  ASSERT_EQ(proxy.send_GetSystemDateAndTime(kEndpoint, nullptr, &small), SOAP_OK);
  // Had the 200000 bytes of the earlier name been kept, the body would be far above this bound.
  EXPECT_LT(plugin.GetRequest().body.size(), 4000u);
}

TEST(CurlHttpPlugin, AnswerLargerThanGsoapsBufferIsReadWhole) {
  CurlHttpPlugin plugin;
  SoapPtr context = MakeContext(plugin);
  DeviceBindingProxy proxy(context.get());
  _tds__GetDeviceInformation request;
  ASSERT_EQ(proxy.send_GetDeviceInformation(kEndpoint, nullptr, &request), SOAP_OK);
  // Too long for one fill of gSOAP's buffer, so the receive hook has to be called repeatedly and
  // continue where it stopped.
  const std::string model(300000, 'm');
  std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><SOAP-ENV:Body><tds:GetDeviceInformationResponse>"
      "<tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>" +
      model +
      "</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>42</tds:SerialNumber>"
      "<tds:HardwareId>7</tds:HardwareId></tds:GetDeviceInformationResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  answer.push_back('\0');  // as the channel hands it over
  plugin.SetResponse(answer.size(), answer.data());
  _tds__GetDeviceInformationResponse response;
  ASSERT_EQ(proxy.recv_GetDeviceInformation(response), SOAP_OK) << context->error;
  EXPECT_EQ(response.Model.size(), model.size());
  // This element follows the long one, so reading it right shows that the parser kept its place
  // after the last refill.
  EXPECT_EQ(response.SerialNumber, "42");
}

TEST(CurlHttpPlugin, ReceiveHookEndsAfterTheAnswer) {
  CurlHttpPlugin plugin;
  SoapPtr context = MakeContext(plugin);
  char buffer[8];
  const char empty[1] = {'\0'};
  plugin.SetResponse(1, empty);
  // The terminator counts as data: an answer of one NUL gives one byte, and only the next call
  // gives 0, the end.
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 1u);
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 0u);

  const std::string text = "0123456789abc";
  plugin.SetResponse(text.size(), text.data());
  // 13 bytes through a buffer of 8 take two reads, 8 and then 5. The second overwrites just the
  // first five places, so the check looks at those alone.
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 8u);
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "89abc");
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 0u);
  plugin.Clear();
  // After Clear there is no answer to read, and the hook reports the end at once.
  EXPECT_EQ(plugin.Recv(context.get(), buffer, sizeof buffer), 0u);
  EXPECT_FALSE(plugin.HasRequest());
}

}  // namespace
