// A device's pull point against a simulated camera whose subscriptions lapse at their termination time,
// over the real sessions and libcurl, for twenty minutes of a moved clock: quiet and busy, with either
// poll time-out, every renewal comes before the lapse and the subscription is never made again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera_sim.h"
#include "device/simulated_camera_device_test.h"
#include "host/fake_host.h"
#include "net/test_loop.h"
#include "platform/clock.h"

namespace {

using tessera::camera::CameraSettings;
using tessera::camera::RecordedRequest;
using tessera::testing::ParseElement;
using namespace std::chrono_literals;

class PullPointCameraFixture : public tessera::testing::SimulatedCameraDeviceTest {
 protected:
  void SetUp() override { device.UseOwnEvents(); }

  // One pass of the device and the loop.
  void Pass() {
    // The descriptor sets are not used afterwards; the call is made for the work the device does
    // while filling them. The camera is woken last, after the device and the loop have had their
    // turn.
    tessera::platform::DescriptorSet read, write, error;
    device.FillFdSets(read, write, error);
    loop.Pass();
    sim.Wake();
  }
  // The limit of 20000 passes turns a condition that is never met into a false result instead of a
  // hang. The condition is asked once more at the end, so success on the last pass still counts.
  bool PassUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) Pass();
    return done();
  }
  // Runs for the span of the moved clock. While the camera holds the one PullMessages and nothing else is
  // under way, the clock jumps a second at a time; otherwise it moves a millisecond per pass. Every
  // `eventEvery` (0: never) the camera raises a motion event.
  void RunFor(std::chrono::seconds span, std::chrono::seconds eventEvery) {
    const auto end = clock.Steady() + span;
    // The first event comes one interval after the start. Later ones are counted from the planned
    // time and not from the current one, so a jump of the clock does not stretch the schedule.
    auto nextEvent = clock.Steady() + eventEvery;
    bool motion = false;
    int quiet = 0;
    while (clock.Steady() < end) {
      if (eventEvery.count() > 0 && clock.Steady() >= nextEvent) {
        // The state is flipped for each event, so successive events report a change of motion.
        motion = !motion;
        sim.PushEvent(0, tessera::camera::CellMotionEvent(0, motion));
        nextEvent += eventEvery;
      }
      Pass();
      if (sim.HeldPulls(0) == 1) {
        // Real time for the camera's thread to answer anything still on the wire.
        std::this_thread::sleep_for(200us);
        // Three held passes in a row are needed before the clock jumps, and a pass without a held
        // pull starts the count again. Jumping sooner could age a request still in transit by
        // whole seconds and blur the arrival times the tests compare.
        if (++quiet >= 3) {
          clock.Advance(1s);
          // The camera's thread is woken after the jump so that it can act on the new time.
          sim.Wake();
          quiet = 0;
        }
      } else {
        quiet = 0;
      }
    }
  }
  std::vector<RecordedRequest> RequestsOf(const std::string& operation) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : sim.Requests(0))
      if (request.operation == operation) out.push_back(request);
    return out;
  }
  std::size_t LinesContaining(const std::string& text) const {
    std::size_t count = 0;
    // Counts lines, so a text that occurs twice in one line adds 1.
    for (const auto& line : host.LogLines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  void UseRetryTimeout(uint32_t seconds) {
    // The options are read, changed and written back as a whole, which leaves the other camera
    // options as they were.
    auto options = device.Config().GetCameraOptions();
    options.pullPointRetryTimeout = seconds;
    device.Config().SetCameraOptions(options);
  }
};

class PullPointCameraTest : public PullPointCameraFixture,
                            public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(PullPointCameraTest, RenewalsComeBeforeEveryLapseForTwentyMinutes) {
  const auto [retryTimeout, busy] = GetParam();
  CameraSettings settings;
  settings.cellMotionTopic = true;
  sim.AddCamera(settings);
  UseRetryTimeout(retryTimeout);
  Connect(sim.Port(0));
  // The moved clock starts to run only once the first pull is out, so the twenty minutes fall
  // entirely on a working subscription.
  ASSERT_TRUE(PassUntil([&] { return Count(0, "PullMessages") >= 1; })) << ::testing::PrintToString(Operations());
  ASSERT_EQ(device.GetPullPointRetryTimeout(), retryTimeout);

  RunFor(20min, busy ? 3s : 0s);

  EXPECT_EQ(RequestsOf("CreatePullPointSubscription").size(), 1u);
  const auto creates = RequestsOf("CreatePullPointSubscription");
  const auto renews = RequestsOf("Renew");
  // 1200 seconds divided by a lifetime of 60 seconds gives the lower bound of 20.
  ASSERT_GE(renews.size(), 20u) << "a minute's lifetime renewed for twenty minutes";
  // The creation starts the first lifetime and each renewal starts the next. Renewals at 50 and
  // 105 seconds, for example, would give gaps of 50 and 55 and pass, while one at 115 would fail
  // with 65.
  auto lifetimeStart = creates.front().arrival;
  for (const auto& renew : renews) {
    EXPECT_LT(renew.arrival - lifetimeStart, 60s) << "a renewal after the subscription lapsed";
    lifetimeStart = renew.arrival;
  }
  // Covers pulls and renewals alike, since both go to the subscription's own address. A request
  // sent after a lapse would show up here by its status.
  for (const auto& request : sim.Requests(0)) {
    if (request.target.rfind("/onvif/subscription/", 0) == 0) {
      EXPECT_EQ(request.status, 200) << request.operation;
    }
  }
  EXPECT_EQ(LinesContaining("Network Error"), 0u);
  EXPECT_EQ(LinesContaining("PullMessageResponse error"), 0u);
  EXPECT_EQ(sim.Subscriptions(0), 1u);
}

// Two time-outs times two loads make four tests, with names such as Timeout20Quiet. The names must
// be unique and free of punctuation for GoogleTest to accept them.
INSTANTIATE_TEST_SUITE_P(QuietAndBusy, PullPointCameraTest,
                         ::testing::Combine(::testing::Values(20u, 30u), ::testing::Bool()), [](const auto& info) {
                           return "Timeout" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Busy" : "Quiet");
                         });

using PullPointWithoutRenewalTest = PullPointCameraFixture;

TEST_F(PullPointWithoutRenewalTest, CameraWithoutMaxNotificationProducersIsNeverRenewed) {
  CameraSettings settings;
  settings.maxNotificationProducers = false;
  sim.AddCamera(settings);
  Connect(sim.Port(0));
  ASSERT_TRUE(PassUntil([&] { return Count(0, "PullMessages") >= 1; })) << ::testing::PrintToString(Operations());
  // Three minutes are several times the one-minute lifetime used above, enough for a renewal to
  // show up if one were sent. The pulls must go on meanwhile.
  RunFor(3min, 0s);
  EXPECT_EQ(RequestsOf("Renew").size(), 0u);
  EXPECT_GE(RequestsOf("PullMessages").size(), 3u);
}

}  // namespace

namespace {

using PullPointFailureTest = PullPointCameraFixture;

TEST_F(PullPointFailureTest, UnreachableSubscriptionIsMadeAgainEvery30SecondsUntilTheSixthFailureThenSilence) {
  CameraSettings settings;
  settings.unreachableSubscription = true;
  sim.AddCamera(settings);
  Connect(sim.Port(0));
  ASSERT_TRUE(PassUntil([&] { return Count(0, "CreatePullPointSubscription") >= 1; }));
  const auto started = clock.Steady();
  // The clock moves a second per round, with 50 passes in between so that a failed connection can
  // be noticed and its timer set. The bound of 400 rounds leaves room beyond the 150 seconds that
  // five waits of 30 take.
  for (int i = 0; i < 400 && LinesContaining("Repeated pullpoint errors") == 0; ++i) {
    for (int pass = 0; pass < 50; ++pass) Pass();
    clock.Advance(1s);
  }
  ASSERT_EQ(LinesContaining("Repeated pullpoint errors"), 1u);
  // Five retries, each after its timer.
  EXPECT_GE(clock.Steady() - started, 150s);
  const auto creates = RequestsOf("CreatePullPointSubscription");
  // One first attempt and five retries. Each creation succeeds and the pull after it fails, so six
  // failure lines are expected further down as well.
  ASSERT_EQ(creates.size(), 6u);
  for (std::size_t i = 1; i < creates.size(); ++i) EXPECT_GE(creates[i].arrival - creates[i - 1].arrival, 30s);
  const std::string subscription = "http://127.0.0.1:1/onvif/subscription/";
  std::size_t failures = 0;
  for (const auto& line : host.LogLines()) {
    // A find from the right that may start only at position 0 is a test for a prefix: the line
    // must begin with the subscription's address.
    if (line.rfind(subscription, 0) == 0 &&
        line.find(": Request: PullMessage - Network Error: 1 - Failed to Connect") != std::string::npos)
      ++failures;
  }
  EXPECT_EQ(failures, 6u);
  EXPECT_EQ(LinesContaining("Repeated pullpoint errors. Pullpoint is being disabled"), 1u);

  const std::size_t before = sim.Requests(0).size();
  // Ten more minutes would hold twenty retry intervals, so a timer left running would be seen. The
  // allowance of two requests below is for traffic other than the pull point's.
  for (int i = 0; i < 600; ++i) {
    clock.Advance(1s);
    Pass();
  }
  EXPECT_EQ(Count(0, "CreatePullPointSubscription"), 6u) << "switched off until the device is cleared";
  EXPECT_EQ(LinesContaining("Repeated pullpoint errors"), 1u);
  EXPECT_LE(sim.Requests(0).size(), before + 2) << "nothing more from the pull point";
}

TEST_F(PullPointFailureTest, Http400ToCreateIsRepeatedThirtySecondsLaterWithAUsernameToken) {
  CameraSettings settings;
  settings.faults["tev:CreatePullPointSubscription"] = {"env:Sender", "ter:InvalidArgVal", "no", 400};
  sim.AddCamera(settings);
  Connect(sim.Port(0));
  ASSERT_TRUE(PassUntil([&] { return Count(0, "CreatePullPointSubscription") >= 1; }));
  // Three creations need two waits of 30 seconds, which the 70 rounds cover.
  for (int i = 0; i < 70 && Count(0, "CreatePullPointSubscription") < 3; ++i) {
    clock.Advance(1s);
    // The condition is never true, so this spends the full 20000 passes and lets the exchange set
    // off by the clock step finish. The result is of no interest.
    PassUntil([&] { return false; });
  }
  const auto creates = RequestsOf("CreatePullPointSubscription");
  ASSERT_GE(creates.size(), 3u);
  // The first attempt carries no credentials. The 400 answer moves the next ones to WS-Security,
  // and they stay with it although the camera keeps refusing.
  EXPECT_EQ(creates[0].auth, tessera::camera::AuthKind::kNone);
  for (std::size_t i = 1; i < creates.size(); ++i) {
    EXPECT_EQ(creates[i].auth, tessera::camera::AuthKind::kWsSecurity) << i;
    EXPECT_GE(creates[i].arrival - creates[i - 1].arrival, 30s) << i;
  }
}

TEST_F(PullPointFailureTest, DisabledDeviceUnsubscribes) {
  CameraSettings settings;
  settings.cellMotionTopic = true;
  sim.AddCamera(settings);
  Connect(sim.Port(0));
  // Waiting for a second pull makes sure the subscription is in real use before the device is
  // switched off.
  ASSERT_TRUE(PassUntil([&] { return Count(0, "PullMessages") >= 2; }));
  device.ApplyDeviceXml(
      ParseElement("<Device Enabled=\"0\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(sim.Port(0)) +
                   "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/>"),
      false);
  // Gives the device time to send its goodbye. The three checks then look at it from each side:
  // the request itself, the device's log line and the camera's own list of subscriptions.
  RunFor(30s, 0s);
  EXPECT_EQ(Count(0, "Unsubscribe"), 1u);
  EXPECT_EQ(LinesContaining(": Unsubscribe successful"), 1u);
  EXPECT_EQ(sim.Subscriptions(0), 0u);
}

}  // namespace
