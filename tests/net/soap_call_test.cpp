/*
 * Pins down what the request queue relies on in a call object: its starting values, its typed
 * parameter store, the flags a handler returns in ResCode, and the printable name of each call
 * kind. The tests work on plain objects, with no session or network behind them.
 */
#include "net/soap_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

TEST(SoapCall, FreshCallAndParameterAccess) {
  auto call = std::make_shared<SoapCall>(SoapCallKind::TdsGetDeviceInformation, [](const SoapCall&) {},
                                         [](const SoapCall&) { return ResCode{}; });
  EXPECT_EQ(call->lastResult.result, 1u);
  EXPECT_EQ(call->lastResult.httpStatus, 0u);
  EXPECT_EQ(call->lastResult.connectionStatus, -1);
  EXPECT_FALSE(call->lastResult.digestOffered);
  EXPECT_FALSE(call->onNetworkError);
  EXPECT_FALSE(call->retried || call->useWsSecurity || call->skipNetworkError);
  EXPECT_EQ(call->timeoutSeconds, 0u);

  // A try block is used because the message text is checked as well as the exception type.
  try {
    call->Get<std::string>("token");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No value");
  }
  call->Set("token", std::string("profile_1"));
  // The stored type must match exactly: a std::string asked for as int throws and is not
  // converted.
  EXPECT_THROW(call->Get<int>("token"), std::bad_any_cast);
  call->Set("token", std::string("profile_2"));
  EXPECT_EQ(call->Get<std::string>("token"), "profile_2");

  const SoapCall withParams(SoapCallKind::TrtGetProfiles, {}, {}, SoapCall::Params{{"n", 7}});
  EXPECT_EQ(withParams.Get<int>("n"), 7);
  EXPECT_FALSE(withParams.onNetworkError);
}

TEST(ResCode, RetryOperationsChangeOnlyTheirFields) {
  ResCode rc;
  rc.status = ResCode::kFailure;
  rc.Requeue();
  EXPECT_TRUE(rc.requeue);
  EXPECT_EQ(rc.status, ResCode::kFailure);
  // With requeue set, kSuccess sends the call again at once and kFailure makes the queue wait, so
  // both operations touch the status and leave requeue alone.
  rc.RetryNow();
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  rc.RetryLater();
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_TRUE(rc.requeue);
  EXPECT_FALSE(rc.changed || rc.useWsSecurity);
}

TEST(SoapCallKindName, EveryKindHasADistinctName) {
  const struct {
    SoapCallKind kind;
    const char* name;
  } cases[] = {{SoapCallKind::Undefined, "Undefined"},
               {SoapCallKind::TdsGetSystemDateAndTime, "TdsGetSystemDateAndTime"},
               {SoapCallKind::TdsGetDeviceInformation, "TdsGetDeviceInformation"},
               {SoapCallKind::SetCellMotionMask, "SetCellMotionMask"},
               {SoapCallKind::Tr2GetProfiles, "Tr2GetProfiles"},
               {SoapCallKind::TanreGetRuleOptions, "TanreGetRuleOptions"},
               {SoapCallKind::CreatePullPoint, "CreatePullPoint"},
               {SoapCallKind::CloseSubscription, "CloseSubscription"},
               {static_cast<SoapCallKind>(110), "Undefined"}};
  for (const auto& c : cases) EXPECT_STREQ(SoapCallKindName(c.kind), c.name);
  EXPECT_EQ(static_cast<uint32_t>(SoapCallKind::CreatePullPoint), 105u);
  std::set<std::string> names;
  // A set drops duplicates, so its size reaches the count only if no two kinds share a name.
  for (uint32_t kind = 0; kind < kSoapCallKindCount; ++kind) names.insert(SoapCallKindName(static_cast<SoapCallKind>(kind)));
  EXPECT_EQ(names.size(), kSoapCallKindCount);
}

}  // namespace
