// The pull point over a scripted session: the chain of its requests and their headers, the renew rule,
// and what each failure leads to, on a moved clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "events/onvif_pull_point.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::events::OnvifPullPoint;
using tessera::testing::ScriptedSession;
using namespace std::chrono_literals;

// The event service address doubles as the prefix of most log lines the tests look for. It differs
// from the subscription address in Created(), so a url check shows which of the two a request went
// to.
const std::string kEvents = "http://192.0.2.10/onvif/events_service";

// The root declares the prefixes that the canned answers use. A fragment with a prefix of its own
// must declare it itself, as the n:Foo reference parameter further down does.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
         "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
         "<env:Body>" +
         body + "</env:Body></env:Envelope>";
}

// An empty address leaves out the whole Address element instead of sending an empty one. The
// reference is raw XML, set beside the address inside SubscriptionReference. The times in the
// answer are fixed and do not move with the test's clock.
std::string Created(const std::string& reference = "", const std::string& address = "http://192.0.2.10/sub/7") {
  return Envelope("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>" +
                  (address.empty() ? std::string() : "<wsa5:Address>" + address + "</wsa5:Address>") + reference +
                  "</tev:SubscriptionReference><wsnt:CurrentTime>2026-01-01T00:00:00Z</wsnt:CurrentTime>"
                  "<wsnt:TerminationTime>2026-01-01T00:01:00Z</wsnt:TerminationTime>"
                  "</tev:CreatePullPointSubscriptionResponse>");
}
const std::string kSynchronised = Envelope("<tev:SetSynchronizationPointResponse/>");
// Carries no NotificationMessage at all. It still counts as a successful pull, and the owner gets
// it as a batch of zero messages.
const std::string kPulled = Envelope(
    "<tev:PullMessagesResponse><tev:CurrentTime>2026-01-01T00:00:00Z</tev:CurrentTime>"
    "<tev:TerminationTime>2026-01-01T00:01:00Z</tev:TerminationTime></tev:PullMessagesResponse>");
const std::string kRenewed = Envelope(
    "<wsnt:RenewResponse><wsnt:TerminationTime>2026-01-01T00:01:00Z</wsnt:TerminationTime></wsnt:RenewResponse>");
const std::string kUnsubscribed = Envelope("<wsnt:UnsubscribeResponse/>");
// The tests pair this one fault with different HTTP codes. The code decides what follows: 400 to a
// Create asks for a resend, 500 counts as a failure.
const std::string kFault = tessera::testing::Fault("InvalidArgVal");

// Plays the device side of the pull point. The answers come from plain public fields, so a test
// can change a setting in mid-session, and the calls made back to it are counted or recorded.
class FakeOwner : public DevicePullPointinfo {
 public:
  const std::string& GetEventServiceAddress() override { return events; }
  const std::string& GetRewriteRoot() override { return root; }
  // In seconds. It appears in the pull request as the hold time, PT20S for 20, and the transport
  // timeout is this value plus 60, so 80.
  uint32_t GetPullPointRetryTimeout() override { return retryTimeout; }
  bool GetCreatePullPointWsaHeader() override { return wsaOnCreate; }
  bool IsNatEnabled() override { return nat; }
  bool IsRenewSupported() const override { return true; }
  uint32_t GetPullPointMessageLimit() override { return 132; }
  // Calls and messages are counted apart, so a test can tell one large batch from many small ones.
  // The messages themselves are not kept, just their number.
  void HandlePullMessages(const std::vector<wsnt__NotificationMessageHolderType*>& messages) override {
    ++batches;
    handed += messages.size();
  }
  void HandleSynchronizationPoint(const _tev__SetSynchronizationPointResponse&) override { ++synchronised; }
  bool PullPointUnsubscribeRequired() override { return unsubscribeRequired; }
  bool GetPullPointXmlCanonical() override { return false; }
  int64_t GetClockOffset() override { return 0; }
  // The level is put in front of the text, 25 for information and 75 for errors, so that one
  // comparison in Logged() checks both.
  void LogInfo(const std::string& line) override { lines.push_back("25 " + line); }
  void LogError(const std::string& line) override { lines.push_back("75 " + line); }
  // This is the real stopwatch rather than a stub. The renew tests depend on it following the
  // manual clock.
  std::unique_ptr<onvif::StopWatch> CreatePullPointTimer() override {
    return std::make_unique<onvif::PullPointTimer>();
  }
  bool IsEnabled() const override { return enabled; }
  uint32_t GetHttpMode() override { return httpMode; }

  // Matches a complete line including its level prefix; part of a line is not found.
  bool Logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  std::string events = kEvents;
  // Differs from the camera's address in host and port, so a rewritten subscription address cannot
  // be mistaken for the original one.
  std::string root = "http://203.0.113.5:8080/";
  uint32_t retryTimeout = 20;
  bool wsaOnCreate = true;
  bool nat = false;
  bool unsubscribeRequired = false;
  bool enabled = true;
  uint32_t httpMode = 1;
  int batches = 0;
  std::size_t handed = 0;
  int synchronised = 0;
  std::vector<std::string> lines;
};

// Members are built in the order they are declared and destroyed in reverse. The clock is
// therefore in place before the timer queue and the pull point, and the pull point goes away
// before the owner and the clock it works with.
class PullPointTest : public ::testing::Test {
 protected:
  // A pull point given a fresh scripted session; answers it.
  ScriptedSession& Start(bool renew = true) {
    auto made = std::make_unique<ScriptedSession>();
    // The raw pointer has to be taken before the move, which hands ownership to the pull point and
    // leaves made empty. After another Start() the member refers to the newest session.
    session = made.get();
    pullPoint.Initialize(std::move(made), renew);
    return *session;
  }
  // Created, synchronised and pulled once: the loop's next PullMessages waits.
  void Subscribe(const std::string& created = Created()) {
    // Renewal is on here. The three answers must come in this order, because the answer to one
    // request is what queues the next.
    Start();
    session->Answer(created);
    session->Answer(kSynchronised);
    session->Answer(kPulled);
  }
  std::vector<K> Pending() const { return session->PendingKinds(); }
  // Moving the clock does not run timers by itself, so the executor is run afterwards, when the
  // timers have become due. Tests that want time to pass without a timer firing call clock.Advance
  // directly.
  void Elapse(std::chrono::milliseconds span) {
    clock.Advance(span);
    ipcam::GetDelayedExecutor().RunDue();
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FreshTimerQueue timers;
  FakeOwner owner;
  // Uses the same executor that Elapse() runs, which is how the retry timer comes to fire inside a
  // test.
  OnvifPullPoint pullPoint{owner, ipcam::GetDelayedExecutor()};
  ScriptedSession* session = nullptr;
};

TEST_F(PullPointTest, CreateSynchroniseThenPullInALoopWithTheirTimeouts) {
  Start();
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kInitialised);
  ASSERT_EQ(Pending(), std::vector<K>{K::CreatePullPoint});
  session->Answer(Created());
  // A request appears in sent once it is answered. The last entry is therefore the Create,
  // although the synchronisation is already pending.
  const std::string& create = session->sent.back().body;
  EXPECT_NE(create.find("<tev:InitialTerminationTime>PT1M</tev:InitialTerminationTime>"), std::string::npos) << create;
  EXPECT_NE(create.find("EventPortType/CreatePullPointSubscriptionRequest</wsa5:Action>"), std::string::npos);
  EXPECT_NE(create.find(">" + kEvents + "</wsa5:To>"), std::string::npos) << create;
  EXPECT_EQ(session->sent.back().url, kEvents);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kPulling);
  EXPECT_TRUE(owner.Logged("25 " + kEvents + ": Subscription end point url is http://192.0.2.10/sub/7"));

  ASSERT_EQ(Pending(), std::vector<K>{K::SetSyncPoint});
  EXPECT_TRUE(session->pending.front()->skipNetworkError) << "a failed synchronisation still pulls";
  // The owner's 20 s poll plus 60 s.
  EXPECT_EQ(session->pending.front()->timeoutSeconds, 80u);
  session->Answer(kSynchronised);
  EXPECT_EQ(owner.synchronised, 1);
  ASSERT_EQ(Pending(), std::vector<K>{K::PullMessage});
  // The first poll is held as long as every later one: a minute beyond the camera's longest hold.
  EXPECT_EQ(session->pending.front()->timeoutSeconds, 80u);
  session->Answer(kPulled);
  const std::string& pull = session->sent.back().body;
  // From here on requests go to the address given in the Create answer, both as the url and in the
  // To header, and no longer to the event service.
  EXPECT_EQ(session->sent.back().url, "http://192.0.2.10/sub/7");
  EXPECT_NE(pull.find("<tev:Timeout>PT20S</tev:Timeout><tev:MessageLimit>132</tev:MessageLimit>"), std::string::npos);
  EXPECT_NE(pull.find(">http://192.0.2.10/sub/7</wsa5:To>"), std::string::npos) << pull;
  EXPECT_NE(pull.find("<wsa5:MessageID>urn:uuid:"), std::string::npos) << pull;
  EXPECT_NE(pull.find("PullPointSubscription/PullMessagesRequest</wsa5:Action>"), std::string::npos);
  EXPECT_EQ(pull.find("SubscriptionId"), std::string::npos) << "no reference parameter was given";
  EXPECT_EQ(owner.batches, 1);
  ASSERT_EQ(Pending(), std::vector<K>{K::PullMessage});
  EXPECT_EQ(session->pending.front()->timeoutSeconds, 80u);
}

// The answer holds far more messages than the limit of 132 in the request. The limit is a wish
// sent to the camera, not a cut applied to what comes back: all 10000 arrive in a single call.
TEST_F(PullPointTest, AnswerOfTenThousandMessagesIsHandedOverOnce) {
  std::string messages;
  for (int i = 0; i < 10000; ++i) {
    messages +=
        "<wsnt:NotificationMessage><wsnt:Topic>tns1:X</wsnt:Topic><wsnt:Message><tt:Message><tt:Data>"
        "<tt:SimpleItem Name=\"On\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
        "</wsnt:NotificationMessage>";
  }
  Start();
  session->Answer(Created());
  session->Answer(kSynchronised);
  session->Answer(
      Envelope("<tev:PullMessagesResponse><tev:CurrentTime>2026-01-01T00:00:00Z</tev:CurrentTime>"
               "<tev:TerminationTime>2026-01-01T00:01:00Z</tev:TerminationTime>" +
               messages + "</tev:PullMessagesResponse>"));
  EXPECT_EQ(owner.batches, 1);
  EXPECT_EQ(owner.handed, 10000u);
  EXPECT_EQ(Pending(), std::vector<K>{K::PullMessage});
}

TEST_F(PullPointTest, CreateWithoutWsAddressingWhenTheCameraWantsNone) {
  // The Create is built when its turn comes, so the setting has to be in place before Start().
  owner.wsaOnCreate = false;
  Start();
  session->Answer(Created());
  EXPECT_EQ(session->sent.back().body.find("wsa5:Action"), std::string::npos) << session->sent.back().body;
}

// The camera's element is called Foo, but it goes back under the name SubscriptionId. Its
// namespace and its value are what is preserved.
TEST_F(PullPointTest, ReferenceParameterGoesBackAsSubscriptionIdInEveryRequest) {
  Subscribe(Created("<wsa5:ReferenceParameters><n:Foo xmlns:n=\"urn:n\">42</n:Foo></wsa5:ReferenceParameters>"));
  ASSERT_TRUE(pullPoint.HasReference());
  for (const auto& sent : session->sent) {
    // The reference is first learned from the answer to the Create, so the Create itself cannot
    // carry it. The synchronisation and the pull remain to be checked.
    if (sent.kind == K::CreatePullPoint) continue;
    EXPECT_NE(sent.body.find("<SubscriptionId xmlns:dom0=\"urn:n\" wsa5:IsReferenceParameter=\"true\" "
                             "xmlns=\"urn:n\">42</SubscriptionId>"),
              std::string::npos)
        << sent.body;
  }
}

// With a namespace, the element declares it twice, as dom0 and as the default. With an empty one
// both declarations are dropped, since xmlns:dom0="" is not allowed in XML namespaces. Markup
// characters are escaped in the value and in the namespace alike.
TEST_F(PullPointTest, SubscriptionIdElementDeclaresOnlyANamespaceItHas) {
  const struct {
    std::string ns, value;
    // Adds the declaration of the wsa5 prefix to the element itself, which makes the
    // IsReferenceParameter attribute valid even where no enclosing element declares that prefix.
    bool declareWsa;
    std::string element;
  } cases[] = {
      {"urn:n", "42", false,
       R"(<SubscriptionId xmlns:dom0="urn:n" wsa5:IsReferenceParameter="true" xmlns="urn:n">42</SubscriptionId>)"},
      {"", "a<b&\"c\"", false,
       R"(<SubscriptionId wsa5:IsReferenceParameter="true">a&lt;b&amp;&quot;c&quot;</SubscriptionId>)"},
      {"urn:\"x\"", "1", false,
       R"(<SubscriptionId xmlns:dom0="urn:&quot;x&quot;" wsa5:IsReferenceParameter="true" xmlns="urn:&quot;x&quot;">1</SubscriptionId>)"},
      {"", "1", true,
       R"(<SubscriptionId xmlns:wsa5="http://www.w3.org/2005/08/addressing" wsa5:IsReferenceParameter="true">1</SubscriptionId>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessera::events::SubscriptionIdElement(c.ns, c.value, c.declareWsa), c.element);
  }
}

TEST_F(PullPointTest, SubscriptionAddressTakesTheDeviceRootBehindNatOrTls) {
  const struct {
    bool nat;
    uint32_t mode;
    const char* address;
  } cases[] = {
      {false, 1, "http://192.0.2.10/sub/7"},
      {true, 1, "http://203.0.113.5:8080/sub/7"},
      // The address keeps its scheme.
      {false, 4, "http://203.0.113.5:8080/sub/7"},
  };
  for (const auto& c : cases) {
    owner.nat = c.nat;
    owner.httpMode = c.mode;
    // Drops the subscription of the previous case, so that the next Start() begins again with a
    // Create.
    pullPoint.Clear();
    Start();
    session->Answer(Created());
    EXPECT_EQ(pullPoint.SubscriptionAddress(), c.address);
  }
}

TEST_F(PullPointTest, CreateAnswerWithoutAddressCountsAsFailed) {
  Start();
  session->Answer(Created("", ""));
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kRetryWait);
  EXPECT_TRUE(pullPoint.RetryTimerPending());
  EXPECT_TRUE(Pending().empty()) << "nothing goes to an empty address";
  // The retry timer does not send a new Create. It returns the pull point to the uninitialised
  // state, from which a new Start() is needed.
  Elapse(30s);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
  EXPECT_EQ(pullPoint.ErrorCount(), 1);
}

TEST_F(PullPointTest, Http400ToCreateIsSentAgainWithWsSecurityAndStaysInitialised) {
  Start();
  // The answer's result asks the queue to send the same request again, so the pull point neither
  // changes state nor starts its own timer. A timer as well would lead to two retries of one
  // failure.
  const ResCode rc = session->Answer(kFault, 400);
  EXPECT_TRUE(rc.requeue);
  EXPECT_TRUE(rc.useWsSecurity);
  EXPECT_EQ(rc.status, ResCode::kFailure) << "the queue waits 30 s";
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kInitialised);
  EXPECT_TRUE(owner.Logged("75 " + kEvents + ": SubscriptionResponse ERROR"));
  EXPECT_FALSE(pullPoint.RetryTimerPending());
}

// With a 20 s poll, 29 + 20 + 10 = 59 still allows a pull, while 30 + 20 + 10 = 60 calls for the
// Renew. With a 30 s poll the limit moves to 20 s, since 20 + 30 + 10 = 60.
TEST_F(PullPointTest, RenewGoesWhenTheNextPollCouldOutlastTheSubscription) {
  // Due once elapsed + poll + 10 s margin reaches the minute.
  const struct {
    uint32_t retryTimeout;
    std::chrono::seconds notYet, due;
  } cases[] = {{20, 29s, 30s}, {30, 19s, 20s}};
  for (const auto& c : cases) {
    owner.retryTimeout = c.retryTimeout;
    pullPoint.Clear();
    Start();
    session->Answer(Created());
    session->Answer(kSynchronised);
    // The decision falls when a pull is answered, so the clock is moved while the pull is
    // outstanding.
    clock.Advance(c.notYet);
    session->Answer(kPulled);
    ASSERT_EQ(Pending(), std::vector<K>{K::PullMessage}) << c.retryTimeout;
    // Adds just the difference, so the time since the subscription began is exactly c.due at the
    // next answer.
    clock.Advance(c.due - c.notYet);
    session->Answer(kPulled);
    ASSERT_EQ(Pending(), std::vector<K>{K::RenewSubscription}) << c.retryTimeout;
    EXPECT_EQ(pullPoint.GetState(), PullPoint::kRenewing);
    session->Answer(kRenewed);
    const auto& renew = session->sent.back();
    // The action given to the transport names PausableSubscriptionManager, while the Action header
    // in the body names SubscriptionManager. The two differ on purpose of the protocol strings
    // tested here, so changing one must not change the other.
    EXPECT_EQ(renew.action, "http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/RenewRequest");
    EXPECT_NE(renew.body.find("bw-2/SubscriptionManager/RenewRequest</wsa5:Action>"), std::string::npos);
    EXPECT_NE(renew.body.find("<wsnt:TerminationTime>PT1M</wsnt:TerminationTime>"), std::string::npos) << renew.body;
    EXPECT_EQ(pullPoint.GetState(), PullPoint::kPulling);
    ASSERT_EQ(Pending(), std::vector<K>{K::PullMessage});
    EXPECT_EQ(session->pending.front()->timeoutSeconds, c.retryTimeout + 60);
    session->Answer(kPulled);
    EXPECT_EQ(Pending(), std::vector<K>{K::PullMessage}) << "the stopwatch started again with the Renew";
  }
}

// The owner still reports that Renew is supported; the flag passed to Initialize() is what
// switches it off. Five minutes is well past the one-minute term, and the loop goes on pulling all
// the same.
TEST_F(PullPointTest, NoRenewWithoutRenewSupport) {
  Start(false);
  session->Answer(Created());
  session->Answer(kSynchronised);
  clock.Advance(5min);
  session->Answer(kPulled);
  EXPECT_EQ(Pending(), std::vector<K>{K::PullMessage});
}

TEST_F(PullPointTest, CloseUnsubscribesAfterTheNextAnswer) {
  Subscribe();
  // A pull is outstanding at this point, so Close() is merely remembered. The Unsubscribe is
  // queued when that pull is answered.
  pullPoint.Close();
  session->Answer(kPulled);
  ASSERT_EQ(Pending(), std::vector<K>{K::CloseSubscription});
  session->Answer(kUnsubscribed);
  EXPECT_NE(session->sent.back().body.find("bw-2/SubscriptionManager/UnsubscribeRequest</wsa5:Action>"),
            std::string::npos);
  EXPECT_TRUE(owner.Logged("25 " + kEvents + ": Unsubscribe successful"));
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
  EXPECT_FALSE(pullPoint.RetryTimerPending());
}

TEST_F(PullPointTest, CloseThatADueRenewOvertakesIsKept) {
  Subscribe();
  pullPoint.Close();
  // 45 + 20 + 10 = 75 is past the minute, so the Renew is due and goes ahead of the Unsubscribe.
  // The close request must survive the Renew, or the loop would go back to pulling.
  clock.Advance(45s);
  session->Answer(kPulled);
  ASSERT_EQ(Pending(), std::vector<K>{K::RenewSubscription}) << "the subscription would lapse meanwhile";
  session->Answer(kRenewed);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kClosed);
  ASSERT_EQ(Pending(), std::vector<K>{K::CloseSubscription});
  session->Answer(kUnsubscribed);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
}

// The Unsubscribe succeeds here as it does after Close(), but the failure that caused it is
// remembered. That is why the state ends in the retry wait and not directly in uninitialised.
TEST_F(PullPointTest, FailedPullUnsubscribesAndWaitsForTheRetryTimer) {
  Subscribe();
  session->Answer(kFault, 500);
  EXPECT_TRUE(owner.Logged("25 " + kEvents + ": PullMessageResponse error"));
  ASSERT_EQ(Pending(), std::vector<K>{K::CloseSubscription});
  session->Answer(kUnsubscribed);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kRetryWait) << "not asked again at once";
  Elapse(29s);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kRetryWait);
  Elapse(1s);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
  EXPECT_EQ(pullPoint.ErrorCount(), 1);
}

TEST_F(PullPointTest, SixthNetworkErrorDisablesAndAnAnswerInBetweenStartsTheCountAgain) {
  // One round in which the pull never reaches the camera. Create and synchronisation are answered
  // each time, and that does not reset the error count; an answered pull does. The final wait lets
  // the retry timer run out so the next round can start.
  const auto failOnce = [&] {
    Start();
    session->Answer(Created());
    session->Answer(kSynchronised);
    session->FailTransport(1);
    Elapse(30s);
  };
  // Five errors are still tolerated, and the pull point can be started again after them.
  for (int i = 0; i < 5; ++i) failOnce();
  EXPECT_EQ(pullPoint.ErrorCount(), 5);
  EXPECT_TRUE(owner.Logged("75 http://192.0.2.10/sub/7: Request: PullMessage - Network Error: 1 - Failed to Connect"));
  // A pull that works forgives what went before.
  Subscribe();
  EXPECT_EQ(pullPoint.ErrorCount(), 0);
  // The first error of the new count. The loop below adds five more, which makes six.
  session->FailTransport(1);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kRetryWait);

  for (int i = 0; i < 5; ++i) {
    // The wait comes first here because the failure before it left the retry timer running. The
    // last round therefore ends right after its failure, where the disabled state shows without
    // any time passing.
    Elapse(30s);
    Start();
    session->Answer(Created());
    session->Answer(kSynchronised);
    session->FailTransport(1);
  }
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kDisabled);
  EXPECT_TRUE(owner.Logged("75 " + kEvents + ": Repeated pullpoint errors. Pullpoint is being disabled"));
  EXPECT_FALSE(pullPoint.RetryTimerPending());
  // Clear() leads out of the disabled state and also forgets the errors; with the old count kept,
  // the next failure would disable it again.
  pullPoint.Clear();
  EXPECT_EQ(pullPoint.ErrorCount(), 0);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
}

TEST_F(PullPointTest, UnsubscribeFailingWhileDisabledEndsUninitialisedWithoutTimer) {
  Subscribe();
  // Disabled after subscribing, so there is still a subscription to end. With the device off, a
  // failed Unsubscribe is logged but neither counted nor retried.
  owner.enabled = false;
  pullPoint.Close();
  session->Answer(kPulled);
  session->Answer(kFault, 500);
  EXPECT_TRUE(owner.Logged("75 " + kEvents + ": Unsubscribe Failed"));
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
  EXPECT_FALSE(pullPoint.RetryTimerPending());
  EXPECT_EQ(pullPoint.ErrorCount(), 0);
}

TEST_F(PullPointTest, CreateFailureWithAKeptAddressUnsubscribesItWhenTheCameraWantsThat) {
  owner.unsubscribeRequired = true;
  // The failed pull that follows queues no Unsubscribe that the test would have to answer; the
  // address is kept across the retry wait instead.
  Subscribe();
  session->FailTransport(1);
  Elapse(30s);
  ASSERT_EQ(pullPoint.SubscriptionAddress(), "http://192.0.2.10/sub/7") << "kept for the Unsubscribe";
  Start();
  // This answer is for the new Create, yet the address from the earlier subscription is still
  // known, so that old subscription is closed first.
  session->Answer(kFault, 500);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kClosed);
  ASSERT_EQ(Pending(), std::vector<K>{K::CloseSubscription});
  session->Answer(kUnsubscribed);
  EXPECT_EQ(session->sent.back().url, "http://192.0.2.10/sub/7");
  EXPECT_EQ(session->sent.back().body.find("SubscriptionId"), std::string::npos);
  // The Create failed all the same: a camera that fails every Create is asked again only after the retry
  // timer, and its failures count toward switching the pull point off.
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kRetryWait) << "not created again at once";
  Elapse(30s);
  EXPECT_EQ(pullPoint.GetState(), PullPoint::kUninitialised);
  // One for the failed pull and one for the failed Create. The answered Unsubscribe in between
  // does not reset the count.
  EXPECT_EQ(pullPoint.ErrorCount(), 2);
}

}  // namespace
