/*
 * Checks how a fault read by gSOAP becomes a fault class, a status and a log line, and how a
 * helper derives its authentication state from such failures. FaultAnswer writes an envelope;
 * Exchange serialises a request, gives the plug-in that envelope as the answer and lets the
 * generated proxy read it. The tests then look at the error left in the context, so the exchange
 * must still be alive when its fault is classified or reported. TestOwner records what the helper
 * reports, which lets the state tests run without a context.
 */
#include "net/soap_fault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host_recorder.h"
#include "net/curl_http_plugin.h"
#include "net/onvif_gsoap_helper.h"
#include "soapDeviceBindingProxy.h"

namespace {

// The order matters: soap_destroy deletes the managed C++ objects and soap_end the temporary data,
// and both need the context that soap_free then releases.
struct SoapDeleter {
  void operator()(soap* context) const {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
};
using SoapPtr = std::unique_ptr<soap, SoapDeleter>;

// An empty subcode or detail leaves its whole element out, which is how the tests get a fault
// without one. The arguments go in unescaped, so a detail has to be well-formed XML, such as
// "<x>a</x>".
std::string FaultAnswer(const std::string& code, const std::string& subcode, const std::string& detail) {
  std::string sub = subcode.empty() ? "" : "<SOAP-ENV:Subcode><SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value></SOAP-ENV:Subcode>";
  std::string det = detail.empty() ? "" : "<SOAP-ENV:Detail>" + detail + "</SOAP-ENV:Detail>";
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code>"
         "<SOAP-ENV:Value>" + code + "</SOAP-ENV:Value>" + sub +
         "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">Sender not authorized</SOAP-ENV:Text>"
         "</SOAP-ENV:Reason>" + det + "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Sends GetDeviceInformation and reads the given answer back through the plug-in.
struct Exchange {
  explicit Exchange(const std::string& answer) : text(answer) {
    soap_set_imode(context.get(), SOAP_ENC_PLAIN);
    soap_set_omode(context.get(), SOAP_IO_BUFFER | SOAP_ENC_PLAIN);
    plugin.Install(context.get());
    DeviceBindingProxy proxy(context.get());
    _tds__GetDeviceInformation request;
    proxy.send_GetDeviceInformation("http://127.0.0.1/onvif/device_service", nullptr, &request);
    // The answer has to be in place between send and recv, since recv reads it from the plug-in.
    // The length counts the closing zero byte, and the characters belong to the member text, so
    // they outlive this constructor.
    plugin.SetResponse(text.size() + 1, text.c_str());
    _tds__GetDeviceInformationResponse response;
    result = proxy.recv_GetDeviceInformation(response);
  }
  // Declared before the context, so it is destroyed after it: the context never outlives the
  // plug-in installed in it.
  CurlHttpPlugin plugin;
  SoapPtr context{soap_new1(SOAP_C_UTFSTRING)};
  std::string text;
  int result = 0;
};

TEST(ClassifySoapFault, ClassByTheSubcodesLocalNameAfterAPrefix) {
  // gSOAP answers a Sender fault with its client-fault code and a Receiver fault with its server one.
  const struct {
    std::string code, subcode;
    int32_t soapError, faultClass, http;
  } cases[] = {
      {"SOAP-ENV:Sender", "ter:NotAuthorized", SOAP_CLI_FAULT, 10, 401},
      {"SOAP-ENV:Sender", "ter:FailedAuthentication", SOAP_CLI_FAULT, 11, -1},
      {"SOAP-ENV:Sender", "ter:Action", SOAP_CLI_FAULT, 13, 501},
      {"SOAP-ENV:Receiver", "ter:OutofMemory", SOAP_SVR_FAULT, 14, 500},
      {"SOAP-ENV:Sender", "ter:InvalidArgVal", SOAP_CLI_FAULT, 7, 400},
      {"SOAP-ENV:Sender", "ter:OperationProhibited", SOAP_CLI_FAULT, 9, 403},
      {"SOAP-ENV:Sender", "ter:UnknownAction", SOAP_CLI_FAULT, 8, 405},
      {"SOAP-ENV:Sender", "ter:Unheard", SOAP_CLI_FAULT, 0, -1},
      {"SOAP-ENV:Sender", "", SOAP_CLI_FAULT, 0, -1},
  };
  // Each row makes a full round trip. "ter:InvalidArgVal", for example, leaves SOAP_CLI_FAULT in
  // the context, is classified as 7 and maps to 400. Class 11 and class 0 have no HTTP status and
  // give -1.
  for (const auto& c : cases) {
    Exchange exchange(FaultAnswer(c.code, c.subcode, ""));
    EXPECT_EQ(exchange.result, c.soapError) << c.subcode;
    const SoapFault fault = ClassifySoapFault(exchange.context.get());
    EXPECT_EQ(fault.soapError, c.soapError) << c.subcode;
    EXPECT_EQ(fault.faultClass, c.faultClass) << c.subcode;
    EXPECT_EQ(FaultToHttpStatus(fault), c.http) << c.subcode;
  }
  EXPECT_EQ(ClassifySoapFault(nullptr).soapError, -1);

  // Names without a prefix and ':' are not classified, in the code nor in the subcode.
  for (const auto& [code, subcode] : {std::pair{"SOAP-ENV:Sender", "NotAuthorized"}, std::pair{"Sender", "ter:NotAuthorized"}}) {
    std::unique_ptr<soap, SoapDeleter> context(soap_new1(SOAP_C_UTFSTRING));
    // This fault is built by hand because the names must reach the classifier exactly as written.
    // Version 2 selects SOAP 1.2, whose code and subcode sit in the nested SOAP_ENV__Code
    // structures filled below. The error stays the plain SOAP_FAULT, and the class stays 0.
    context->version = 2;
    context->error = SOAP_FAULT;
    context->fault = soap_new_SOAP_ENV__Fault(context.get());
    context->fault->SOAP_ENV__Code = soap_new_SOAP_ENV__Code(context.get());
    context->fault->SOAP_ENV__Code->SOAP_ENV__Value = soap_strdup(context.get(), code);
    context->fault->SOAP_ENV__Code->SOAP_ENV__Subcode = soap_new_SOAP_ENV__Code(context.get());
    context->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value = soap_strdup(context.get(), subcode);
    const SoapFault fault = ClassifySoapFault(context.get());
    EXPECT_EQ(fault.soapError, SOAP_FAULT) << code << " " << subcode;
    EXPECT_EQ(fault.faultClass, 0) << code << " " << subcode;
  }
  EXPECT_EQ(ClassifySoapFault(nullptr).faultClass, 0);
}

TEST(HasDigestChallenge, NameWithoutCaseValueInEitherCase) {
  const struct {
    ipcam::HttpHeaderField header;
    bool digest;
  } cases[] = {
      {{"WWW-Authenticate", "Digest realm=\"x\""}, true},
      {{"www-authenticate", "digest realm=\"x\""}, true},
      {{"WWW-Authenticate", "Basic realm=\"x\""}, false},
      {{"WWW-Authenticate-Extra", "Digest"}, false},
      {{"Proxy-Authenticate", "Digest"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasDigestChallenge(c.header), c.digest) << c.header.first;
  // One Digest challenge among several headers is enough, even after a Basic one of the same name.
  EXPECT_TRUE(OffersDigest({{"Server", "x"}, {"WWW-Authenticate", "Basic"}, {"WWW-Authenticate", "Digest"}}));
}

TEST(SoapFaultReporter, LogsOneLineAndAnswersTheStatus) {
  std::vector<std::pair<int, std::string>> lines;
  auto log = [&](int level, const std::string& line) { lines.emplace_back(level, line); };
  {
    Exchange exchange(FaultAnswer("SOAP-ENV:Sender", "ter:NotAuthorized", "<x>a</x>"));
    EXPECT_EQ(SoapFaultReporter(exchange.context.get(), "10.0.0.5", "GetDeviceInformation", 3, -1, -1, log).Code(),
              401);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 75);
  // gSOAP gives the subcode with its namespace written out, and the detail as the XML it received.
  EXPECT_EQ(lines[0].second,
            "10.0.0.5: GetDeviceInformation - SOAP 1.2 fault: SOAP-ENV:Sender "
            "[\"http://www.onvif.org/ver10/error\":NotAuthorized]; \"Sender not authorized\"; "
            "Detail: &lt;x&gt;a&lt;/x&gt;");
  lines.clear();
  {
    // The limit applies to the message without its prefix: 1000 characters of detail are cut so
    // that the line is the 9 characters of "cam: x - " plus kFaultMessageLimit.
    Exchange exchange(FaultAnswer("SOAP-ENV:Sender", "", std::string(1000, 'd')));
    SoapFaultReporter(exchange.context.get(), "cam", "x", 3, -1, -1, log);
    Exchange noDetail(FaultAnswer("SOAP-ENV:Sender", "", ""));
    SoapFaultReporter(noDetail.context.get(), "cam", "x", 3, -1, -1, log);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second.size(), std::string("cam: x - ").size() + kFaultMessageLimit);
  EXPECT_NE(lines[1].second.find("[no subcode]"), std::string::npos);
  EXPECT_NE(lines[1].second.find("Detail: [no detail]"), std::string::npos);

  lines.clear();
  std::unique_ptr<soap, SoapDeleter> uninitialised(soap_new());
  // A state of 0 makes the context look uninitialised to gSOAP. It is put back to 1 before the
  // deleter runs, because gSOAP's own clean-up checks the state too.
  uninitialised->state = 0;
  EXPECT_EQ(SoapFaultReporter(uninitialised.get(), "cam", "x", 3, -1, -1, log), ipcam::TransportStatus::None());
  uninitialised->state = 1;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "cam: x - Error: soap struct not initialized");
}

// An HTTP error status with nothing (or white space) for a body is said as such, with that status; a body
// that is there, or an answer that came with 200, keeps gSOAP's description of what it read.
TEST(SoapFaultReporter, AnEmptyErrorAnswerIsNoSoapFault) {
  const struct {
    std::string body;
    int32_t httpStatus;
    const char* line;  // the line's start after "cam: x - "
    int32_t status;
  } cases[] = {
      {"", 400, "HTTP 400 without a SOAP fault", 400},
      {" \r\n", 503, "HTTP 503 without a SOAP fault", 503},
      {"", 200, "SOAP 1.2 fault: ", -1},
      {FaultAnswer("SOAP-ENV:Sender", "ter:InvalidArgVal", ""), 400, "SOAP 1.2 fault: SOAP-ENV:Sender", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines;
    Exchange exchange(c.body);
    // The status is set after the answer was read, so the reporter takes it from the plug-in when
    // it runs and recv has not seen it.
    exchange.plugin.SetAnswerStatus(c.httpStatus);
    const auto status = SoapFaultReporter(exchange.context.get(), "cam", "x", 3, -1, -1,
                                          [&](int, const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string("cam: x - ") + c.line)) << lines[0];
    // A -1 in the table leaves the status unchecked; such a row is only about the text.
    if (c.status != -1) {
      EXPECT_EQ(status.Code(), c.status);
    }
  }
}

TEST(FailedAnswerStatus, FaultClassThenHttpErrorThenUnclassified) {
  const struct {
    int32_t faultClass;
    uint32_t httpStatus;
    int32_t status;
  } cases[] = {
      {12, 500, 501},                                 // the fault's class first
      {0, 500, 500},  {0, 404, 404}, {11, 400, 400},  // a class that maps to nothing: the HTTP status
      {0, 200, 2},    {0, 0, 2},     {0, 700, 2},     // no error status to go by
  };
  // Class 12 gives 501 although HTTP said 500. Class 11 has no status of its own, so HTTP 400 is
  // taken. With 200, 0 or 700 neither source helps, and the result is 2.
  for (const auto& c : cases) {
    SoapFault fault;
    fault.soapError = 3;
    fault.faultClass = c.faultClass;
    EXPECT_EQ(FailedAnswerStatus(fault, c.httpStatus).Code(), c.status) << c.faultClass << " " << c.httpStatus;
  }
}

// An owner that records what the helper reports.
class TestOwner : public OnvifGsoapHelper {
 public:
  // The base class is constructed before logged exists, so the function handed to it must not be
  // called until construction is over.
  TestOwner() : OnvifGsoapHelper(1, "owner", [this](int, const char* text) { logged.emplace_back(text); }) {}
  std::string GetUser() override { return "u"; }
  std::string GetPassword() override { return "p"; }
  std::string GetName() override { return "cam"; }
  int64_t GetClockOffset() override { return 0; }
  bool TryAcquire(uint32_t) override { return true; }
  void Release(uint32_t) override {}
  ipcam::TransportStatus ReportSoapFault(soap*, const char*) override { return ipcam::TransportStatus::None(); }
  void SetErrorStatus(ipcam::TransportStatus status) override { statuses.push_back(status.Code()); }

  std::vector<std::string> logged;
  std::vector<int32_t> statuses;
};

TEST(UpdateAuthState, ChallengedThenDeniedAndWsSecurityOnlyWithoutDigest) {
  TestOwner owner;
  // An HTTP 401 whose headers offered Digest. As the first failure it moves the state to
  // Challenged and asks for another attempt at once, without a token.
  NetworkErrorInfo digest401{1, 401, 0, true};
  ResCode rc;
  EXPECT_TRUE(owner.UpdateAuthState(SoapFault{}, rc, digest401));
  EXPECT_EQ(owner.AuthStateValue(), OnvifGsoapHelper::kAuthChallenged);
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_FALSE(rc.useWsSecurity);
  EXPECT_EQ(owner.logged, std::vector<std::string>{"AUTHSTATE -> Challenged"});

  ResCode second;
  // A second 401, now without a Digest offer: the state goes to Denied, the retry has to wait, and
  // the next attempt should carry a UsernameToken.
  EXPECT_TRUE(owner.UpdateAuthState(SoapFault{12, 10, {}}, second, NetworkErrorInfo{1, 401, 0, false}));
  EXPECT_EQ(owner.AuthStateValue(), OnvifGsoapHelper::kAuthDenied);
  EXPECT_EQ(second.status, ResCode::kFailure);
  EXPECT_TRUE(second.useWsSecurity);
  ResCode third;
  // Class 11 counts as an authentication failure even when HTTP says 200. The state is already
  // Denied, so there is no change to log.
  EXPECT_TRUE(owner.UpdateAuthState(SoapFault{12, 11, {}}, third, NetworkErrorInfo{200, 200, 0, false}));
  EXPECT_EQ(third.status, ResCode::kFailure);
  EXPECT_EQ(owner.logged.size(), 2u);  // the third failure logs nothing
  EXPECT_EQ(owner.statuses, (std::vector<int32_t>{401, 401, 401, -1}));

  TestOwner plain;
  ResCode rc500;
  // A 500 with class 0 is no authentication matter: the result is false and the state stays put,
  // yet the status still reaches the owner.
  EXPECT_FALSE(plain.UpdateAuthState(SoapFault{12, 0, {}}, rc500, NetworkErrorInfo{1, 500, 0, false}));
  EXPECT_EQ(plain.statuses, std::vector<int32_t>{500});
  EXPECT_EQ(plain.AuthStateValue(), OnvifGsoapHelper::kAuthNone);

  owner.NoteSuccess();
  EXPECT_EQ(owner.AuthStateValue(), OnvifGsoapHelper::kAuthAccepted);
  ResCode again;
  // After an accepted request the same Digest challenge leads straight to Denied, where a fresh
  // helper went to Challenged first.
  owner.UpdateAuthState(SoapFault{}, again, digest401);
  EXPECT_EQ(owner.AuthStateValue(), OnvifGsoapHelper::kAuthDenied);
}

TEST(OnvifGsoapHelper, FinishingOperations) {
  TestOwner owner;
  ResCode rc;
  rc.requeue = true;
  owner.SetFailed(rc);
  EXPECT_FALSE(rc.requeue);
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_TRUE(owner.RestartPending());
  owner.SetSucceeded(rc);
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_FALSE(owner.RestartPending());
  const std::size_t ownerLines = owner.logged.size();
  // The recorder has to exist before StartOver, whose line goes to the host and not to the owner's
  // log function.
  tessera::testing::HostRecorder host;
  owner.StartOver(rc);
  EXPECT_TRUE(owner.RestartPending());
  // The line goes to the host as it stands, without the owner's own prefix or full stop.
  const auto lines = host.LinesWith("StartOver");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " StartOver, clearing all requests in queue From OnvifGsoapHelper owner ");
  EXPECT_EQ(owner.logged.size(), ownerLines);
}

}  // namespace
