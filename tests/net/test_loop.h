#pragma once
// Drives the executor and the loopback servers the way the processing loop does: perform, run the
// posted completions, wait on the servers' sets, hand over their ready sockets, let the event loop hand
// the executor its ready sockets and deadline, run the due timers. With a
// manual clock each pass moves time by a step instead of waiting.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include "net/curl_request_executor.h"
#include "net/http_test_server.h"
#include "platform/clock.h"
#include "platform/descriptor_set.h"
#include "platform/event_loop.h"
#include "platform/readiness.h"
#include "util/delayed_executor.h"

namespace tessera::testing {

class TestLoop {
 public:
  TestLoop(ipcam::CCurlHttpRequestExe& executor, std::initializer_list<TestHttpServer*> servers,
           tessera::platform::ManualClock* clock = nullptr,
           std::chrono::milliseconds step = std::chrono::milliseconds(1))
      : executor_(executor), servers_(servers), clock_(clock), step_(step) {}

  // One pass; answers whether a completion reported a change.
  bool Pass() {
    bool changed = executor_.Perform();
    changed = ipcam::GetDelayedExecutor().RunPosted() || changed;
    read_.Clear();
    write_.Clear();
    error_.Clear();
    for (auto* server : servers_) server->FillSets(read_, write_, error_);
    const auto wait = clock_ ? std::chrono::milliseconds(0) : step_;
    tessera::platform::GetReadiness().Wait(read_, write_, error_, wait);
    for (auto* server : servers_) server->Process(read_, write_, error_);
    // The executor's sockets and deadline are on the event loop.
    tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow());
    if (clock_) clock_->Advance(step_);
    ipcam::GetDelayedExecutor().RunDue();
    ++passes_;
    if (changed) ++changes_;
    return changed;
  }

  // Runs passes until done answers true; false when it did not within the limit.
  bool RunUntil(const std::function<bool()>& done, int maxPasses = 20000) {
    for (int i = 0; i < maxPasses; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }

  void RunPasses(int count) {
    for (int i = 0; i < count; ++i) Pass();
  }

  int Changes() const { return changes_; }

 private:
  ipcam::CCurlHttpRequestExe& executor_;
  std::vector<TestHttpServer*> servers_;
  tessera::platform::ManualClock* clock_;
  std::chrono::milliseconds step_;
  tessera::platform::DescriptorSet read_, write_, error_;
  int passes_ = 0;
  int changes_ = 0;
};

}  // namespace tessera::testing
