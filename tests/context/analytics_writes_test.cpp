// The analytics rule writes of a stream over a scripted session: what a write that lacks what its caller
// must give logs, and that it sends nothing.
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

class AnalyticsWritesTest : public ::testing::Test {
 protected:
  AnalyticsWritesTest() {
    device.analytics = "http://192.0.2.10/onvif/analytics";
    context.profileToken = "P0";
  }
  // Whether the line is among those logged from the index on.
  bool LoggedFrom(std::size_t first, const std::string& line) const {
    const auto lines = host.LogLines();
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end(), line) !=
           lines.end();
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

}  // namespace
