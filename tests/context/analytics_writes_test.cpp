// The analytics requests of a stream over a scripted session: what a write that lacks what its caller must
// give logs, and which faults of the descriptions, the re-read and ModifyRules are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "context/context.h"
#include "context/context_doubles.h"
#include "host/fake_host.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::context::Context;
using tessera::testing::Envelope;
using tessera::testing::Fault;

const std::string kConfiguration = Envelope(
    "<tr2:GetAnalyticsConfigurationsResponse><tr2:Configurations token=\"VA\"><tt:Name>VA</tt:Name>"
    "<tt:UseCount>1</tt:UseCount><tt:AnalyticsEngineConfiguration/><tt:RuleEngineConfiguration/>"
    "</tr2:Configurations></tr2:GetAnalyticsConfigurationsResponse>");

class AnalyticsWritesTest : public ::testing::Test {
 protected:
  AnalyticsWritesTest() {
    device.analytics = "http://192.0.2.10/onvif/analytics";
    device.media2 = "http://192.0.2.10/onvif/media2";
    context.profileToken = "P0";
  }
  // Whether the line is among those logged from the index on.
  bool LoggedFrom(std::size_t first, const std::string& line) const {
    const auto lines = host.LogLines();
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end(), line) !=
           lines.end();
  }

  // The first answer makes the model and queues GetSupportedRules and the re-read.
  void ReadFirst() {
    context.QueueSoapCall(context.MakeRequest(K::Tr2GetAnalyticsConfigurations));
    device.LastSession()->Answer(kConfiguration);
    ASSERT_EQ(device.LastSession()->PendingKinds(),
              (std::vector<K>{K::TanreGetSupportedRules, K::Tr2GetAnalyticsConfigurations}));
  }
  void QueueReread() {
    auto reread = context.MakeRequest(K::Tr2GetAnalyticsConfigurations);
    reread->mode = tessera::context::kReread;
    context.QueueSoapCall(reread);
  }
  void QueueRuleWrite(K kind) {
    auto write = context.MakeRequest(kind);
    write->Set("VideoAnalyticsConfigToken", std::string("VA"));
    write->Set("RuleNames", std::vector<std::string>{"R"});
    context.QueueSoapCall(write);
  }
  // Answers the first waiting call of the kind with the fault; whether the fault was reported.
  bool Reported(K kind, const std::string& subcode) {
    const std::size_t before = host.LogLines().size();
    EXPECT_TRUE(device.LastSession()->AnswerKind(kind, Fault(subcode), 400)) << subcode;
    const auto lines = host.LogLines();
    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                       [](const std::string& line) { return line.find("SOAP 1.2 fault") != std::string::npos; });
  }

  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  Context context{device, input, 0, {}};
};

// The cell form of ModifyRules is named as ModifyRules in its error line.
TEST_F(AnalyticsWritesTest, ARuleWriteWithoutItsNamesLogsTheRequestAndSendsNothing) {
  const struct {
    K kind;
    const char* name;
  } cases[] = {{K::TanreCreateRules, "tanreCreateRules"},
               {K::TanreDeleteRules, "tanreDeleteRules"},
               {K::TanreModifyRules, "tanreModifyRules"},
               {K::TanreModifyCellMotionRules, "tanreModifyRules"}};
  for (const auto& c : cases) {
    const std::size_t before = host.LogLines().size();
    auto call = context.MakeRequest(c.kind);
    ASSERT_NE(call, nullptr) << c.name;
    context.QueueSoapCall(call);
    auto& session = *device.LastSession();
    session.Answer(Envelope(""));
    EXPECT_TRUE(LoggedFrom(before, std::string("192.0.2.10: ERROR Preparing request ") + c.name + " (No value)"))
        << c.name;
    EXPECT_EQ(session.sent.back().body, "") << c.name;
  }
}

// A description's fault other than an authentication failure is reported; the re-read's and ModifyRules's
// are not, and only ModifyRules sets the fault's own status.
TEST_F(AnalyticsWritesTest, FaultsThatAreNoAuthenticationFailure) {
  ASSERT_NO_FATAL_FAILURE(ReadFirst());
  EXPECT_TRUE(Reported(K::TanreGetSupportedRules, "ActionNotSupported"));
  device.errorStatus = -1;
  EXPECT_FALSE(Reported(K::Tr2GetAnalyticsConfigurations, "ActionNotSupported"));
  EXPECT_EQ(device.errorStatus, 400) << "the HTTP status alone";
  QueueRuleWrite(K::TanreModifyRules);
  EXPECT_FALSE(Reported(K::TanreModifyRules, "ActionNotSupported"));
  EXPECT_EQ(device.errorStatus, 501);
  EXPECT_TRUE(device.LastSession()->PendingKinds().empty()) << "no re-read after a refused ModifyRules";
}

// Once the camera denies access, only the re-read reports it: the descriptions and ModifyRules do nothing
// more. Of the rule writes' other faults, only CreateRules reports them then.
TEST_F(AnalyticsWritesTest, AuthenticationFailures) {
  ASSERT_NO_FATAL_FAILURE(ReadFirst());
  EXPECT_FALSE(Reported(K::Tr2GetAnalyticsConfigurations, "NotAuthorized")) << "challenged";
  EXPECT_FALSE(Reported(K::TanreGetSupportedRules, "NotAuthorized")) << "denied";
  QueueRuleWrite(K::TanreModifyRules);
  EXPECT_FALSE(Reported(K::TanreModifyRules, "NotAuthorized"));
  QueueReread();
  EXPECT_TRUE(Reported(K::Tr2GetAnalyticsConfigurations, "NotAuthorized"));
  EXPECT_TRUE(device.LastSession()->PendingKinds().empty()) << "none is sent again";
  // While access is denied, a refused CreateRules is reported and a refused DeleteRules is not.
  QueueRuleWrite(K::TanreCreateRules);
  EXPECT_TRUE(Reported(K::TanreCreateRules, "ActionNotSupported"));
  QueueRuleWrite(K::TanreDeleteRules);
  EXPECT_FALSE(Reported(K::TanreDeleteRules, "ActionNotSupported"));
  EXPECT_EQ(device.errorStatus, 501);
}

}  // namespace
