/*
 * Tests the table that keeps running curl transfers and hands out their completions. AddHandle
 * puts an easy handle and its completion in a slot and returns an id; Perform drives libcurl and
 * posts the completions of ended transfers, and the delayed executor runs them later. Several
 * tests work in the gap between posting and running, calling Perform and RunPosted by hand, while
 * others let the test loop do the driving. Removing a transfer or destroying the executor must
 * silence its completion, even one already posted.
 */
#include "net/curl_request_executor.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <typeinfo>
#include <vector>

#include "net/curl_http_request_channel.h"
#include "net/http_test_server.h"
#include "net/io_service.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "util/delayed_executor.h"

namespace ipcam {
namespace {

using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::RecordedRequest;
using tessera::testing::ServerResponse;
using tessera::testing::TestHttpServer;
using tessera::testing::TestLoop;

// Executors are local to each test because their lifetime is part of what is tested. Only the
// process-wide delayed executor needs a reset around them.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { GetDelayedExecutor().Reset(); }
  void TearDown() override { GetDelayedExecutor().Reset(); }
};

EasyHandle HandleFor(const std::string& url) {
  EasyHandle easy = MakeEasyHandle();
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  // Accepts and drops the body; without a callback libcurl would write it to standard output. The
  // unary plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs.
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  return easy;
}

// Linux lists each thread of the process as an entry in this directory. The names "." and ".." are
// skipped.
int CountThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// Ids count from 1, and a freed id is given out again before higher unused ones. The table is
// empty until the first add, which makes it 64 slots. The handles have no address, which is fine
// as they are never driven.
TEST_F(ExecutorTest, SlotIdsTableGrowthAndLimits) {
  CCurlHttpRequestExe executor;
  EXPECT_EQ(executor.GetStats().size, 0u);
  EXPECT_EQ(executor.AddHandle(MakeEasyHandle(), {}), 1);
  EXPECT_EQ(executor.AddHandle(MakeEasyHandle(), {}), 2);
  EXPECT_EQ(executor.GetStats().size, 64u);
  executor.Remove(1);
  EXPECT_EQ(executor.AddHandle(MakeEasyHandle(), {}), 1);

  CCurlHttpRequestExe small;
  small.SetLimits(4, 32);
  std::vector<int> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(small.AddHandle(MakeEasyHandle(), {}));
  EXPECT_EQ(ids.back(), 16);
  EXPECT_EQ(small.GetStats().size, 16u);
  // The first 16 transfers filled the table, so the 17th makes it grow to 32, which is also the
  // limit set above.
  EXPECT_EQ(small.AddHandle(MakeEasyHandle(), {}), 17);
  EXPECT_EQ(small.GetStats().size, 32u);
  // Adds the 15 transfers still missing from 32. The next one is refused with -1, and the table
  // stays as it is.
  for (int i = 17; i < 32; ++i) small.AddHandle(MakeEasyHandle(), {});
  EXPECT_EQ(small.AddHandle(MakeEasyHandle(), {}), -1);
  const SRequestQueueStats full = small.GetStats();
  EXPECT_EQ(full.inUse, 32u);
  EXPECT_EQ(full.active, 32u);
  EXPECT_EQ(full.maxActive, 32u);
  EXPECT_EQ(full.size, 32u);
  EXPECT_EQ(full.limit, 32u);
  // low and high are slot indexes from 0, one less than the ids: ids 1 to 32 occupy slots 0 to 31.
  EXPECT_EQ(full.low, 0u);
  EXPECT_EQ(full.high, 31u);
}

TEST_F(ExecutorTest, RemoveIgnoresUnknownIdsAndStatsOfAnEmptyTable) {
  CCurlHttpRequestExe executor;
  const int id = executor.AddHandle(MakeEasyHandle(), {});
  executor.Remove(id);
  // Covers zero, a negative id, the first id past the 64 slots, one far outside, and one already
  // removed. None may lower the active count again.
  for (int bad : {0, -1, 65, 1000, id}) executor.Remove(bad);
  const SRequestQueueStats stats = executor.GetStats();
  EXPECT_EQ(stats.active, 0u);
  // The highest count seen so far; removing the transfer does not lower it.
  EXPECT_EQ(stats.maxActive, 1u);
  EXPECT_EQ(stats.inUse, 0u);
  // With no slot in use, low equals the table size and high is 0. That pair stands for an empty
  // range.
  EXPECT_EQ(stats.low, stats.size);
  EXPECT_EQ(stats.high, 0u);
  EXPECT_EQ(stats.limit, 4096u);
}

// Creating an executor makes it the process-wide one, in place of an earlier one. Once both are
// destroyed, asking for it throws instead of returning a dangling reference.
TEST_F(ExecutorTest, ProcessWideExecutorIsTheNewestOne) {
  {
    CCurlHttpRequestExe executor;
    EXPECT_EQ(&GetCurlRequestExecutor(), &executor);
    auto created = CreateHttpRequestExecutor("curl");
    EXPECT_EQ(&GetCurlRequestExecutor(), created.get());
  }
  EXPECT_THROW(GetCurlRequestExecutor(), std::bad_cast);
}

// A completion read for one transfer must not finish a newer transfer that reuses its handle and slot.
TEST_F(ExecutorTest, StaleCompletionDoesNotFinishTheNextTransferOnTheSameHandle) {
  CCurlHttpRequestExe executor;
  TestHttpServer server;
  TestLoop loop(executor, {&server});
  EasyHandle easy = MakeEasyHandle();  // no address yet: libcurl ends it at the first drive
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  std::vector<std::pair<char, CURLcode>> completions;
  const int first = executor.AddHandle(easy, [&](CURLcode code) {
    completions.emplace_back('A', code);
    return false;
  });
  executor.Perform();  // the first transfer fails and its completion is posted, not yet run
  executor.Remove(first);
  curl_easy_setopt(easy.get(), CURLOPT_URL, server.Url("/").c_str());
  const int second = executor.AddHandle(easy, [&](CURLcode code) {
    completions.emplace_back('B', code);
    return false;
  });
  // Handle and id are both the same as before, so neither can tell the old completion from the new
  // transfer.
  EXPECT_EQ(second, first);

  // Runs the completion posted for A. It must be dropped without calling A or B, and B must stay
  // active.
  GetDelayedExecutor().RunPosted();
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(executor.GetStats().active, 1u);

  ASSERT_TRUE(loop.RunUntil([&] { return !completions.empty(); }));
  // Leaves time for a wrong second completion to appear before the count is checked.
  loop.RunPasses(20);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], std::make_pair('B', CURLE_OK));
  EXPECT_EQ(server.Requests().size(), 1u);
}

// libcurl does not accept an easy handle that is already in use. The caller still learns of it
// through the completion, with CURLE_FAILED_INIT, while the first transfer goes on undisturbed.
TEST_F(ExecutorTest, HandleThatLibcurlRefusesStillCompletes) {
  CCurlHttpRequestExe executor;
  TestHttpServer server;
  TestLoop loop(executor, {&server});
  EasyHandle easy = HandleFor(server.Url("/"));
  std::vector<CURLcode> refused;
  executor.AddHandle(easy, [](CURLcode) { return false; });
  // The same handle a second time: libcurl will not take it.
  executor.AddHandle(easy, [&](CURLcode code) {
    refused.push_back(code);
    return false;
  });
  GetDelayedExecutor().RunPosted();
  EXPECT_EQ(refused, std::vector<CURLcode>{CURLE_FAILED_INIT});
  ASSERT_TRUE(loop.RunUntil([&] { return executor.GetStats().active == 0; }));
  EXPECT_EQ(executor.GetStats().inUse, 0u) << "the refused transfer does not keep its slot";
}

TEST_F(ExecutorTest, CompletionRunsWithTheSlotFreeAndMayStartTheNextTransfer) {
  CCurlHttpRequestExe executor;
  TestHttpServer server;
  TestLoop loop(executor, {&server});
  EasyHandle easy = HandleFor(server.Url("/"));
  int completed = 0;
  // A std::function, because the lambda passes itself to AddHandle again, which an `auto` variable
  // could not do in its own initialiser.
  std::function<bool(CURLcode)> completion = [&](CURLcode) {
    ++completed;
    EXPECT_EQ(executor.GetStats().inUse, 0u);
    if (completed == 1) {
      // Id 1 again shows that the slot was given back before the completion was called.
      EXPECT_EQ(executor.AddHandle(easy, completion), 1);
    }
    return completed == 2;
  };
  executor.AddHandle(easy, completion);
  ASSERT_TRUE(loop.RunUntil([&] { return completed == 2; }));
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(loop.Changes(), 1);  // the completion's answer reaches the pass
}

TEST_F(ExecutorTest, DestroyingTheExecutorRunsNoCompletion) {
  // Declared outside the block, like the counter, so both outlive the executor and its loop.
  TestHttpServer server;
  int completed = 0;
  {
    CCurlHttpRequestExe executor;
    TestLoop loop(executor, {&server});
    server.SetHandler([](const RecordedRequest&) {
      ServerResponse response;
      // Far longer than the test runs, so this transfer is still open when the executor is
      // destroyed.
      response.hold = std::chrono::seconds(60);
      return response;
    });
    // The comma expression counts the call and then returns false, the completion's answer.
    executor.AddHandle(HandleFor(server.Url("/")), [&](CURLcode) { return ++completed, false; });
    ASSERT_TRUE(loop.RunUntil([&] { return !server.Requests().empty(); }));
    executor.AddHandle(MakeEasyHandle(), [&](CURLcode) { return ++completed, false; });
    executor.Perform();  // the failing transfer's completion is posted, not yet run
  }
  // The posted entry outlives its executor in the shared queue. Running it must neither call the
  // completion nor touch the destroyed object.
  GetDelayedExecutor().RunPosted();
  EXPECT_EQ(completed, 0);
}

// Three clients, one server holding every answer 3 s: the other clients' requests go out at once,
// and the loop never starts a thread.
TEST_F(ExecutorTest, SlowServerDoesNotDelayOtherClientsAndNoThreadStarts) {
  ManualClock clock;
  // Installed before the servers, the executor and the loop are created, so that they use the
  // manual clock from the start.
  ScopedClock scoped(clock);
  TestHttpServer slow, fast;
  slow.SetHandler([](const RecordedRequest&) {
    ServerResponse response;
    response.hold = std::chrono::seconds(3);
    return response;
  });
  CCurlHttpRequestExe executor;
  TestLoop loop(executor, {&slow, &fast}, &clock);
  // Counted once servers and executor exist but before any transfer, so the comparison at the end
  // covers the transfers alone.
  const int threadsBefore = CountThreads();

  std::vector<std::string> done;
  executor.AddHandle(HandleFor(slow.Url("/slow")), [&](CURLcode) { return done.push_back("slow"), false; });
  for (const char* name : {"a", "b"}) {
    auto handle = HandleFor(fast.Url(std::string("/") + name));
    // `name` and `handle` are copied because they change or end with each turn of the loop, long
    // before the completion runs.
    executor.AddHandle(handle, [&done, name, &executor, &fast, handle](CURLcode code) {
      done.push_back(name);
      // Each fast client goes on with a second request while the slow one still waits.
      if (code == CURLE_OK && done.size() <= 2) executor.AddHandle(HandleFor(fast.Url("/again")), [&](CURLcode) {
        return done.push_back("again"), false;
      });
      return false;
    });
  }
  const auto start = clock.Steady();
  // Five completions are expected: the slow one, a and b, and one "again" started by each of those
  // two.
  ASSERT_TRUE(loop.RunUntil([&] { return done.size() == 5; }, 10000));
  EXPECT_EQ(done.back(), "slow");
  EXPECT_GE(clock.Steady() - start, std::chrono::seconds(3));

  ASSERT_EQ(slow.Requests().size(), 1u);
  ASSERT_EQ(fast.Requests().size(), 4u);
  const auto first = slow.Requests()[0].time;
  for (int i = 0; i < 2; ++i) {
    const auto gap = fast.Requests()[static_cast<std::size_t>(i)].time - first;
    // The requests of a and b may arrive before or after the slow one, so the gap can have either
    // sign.
    EXPECT_LE(std::chrono::abs(gap), std::chrono::milliseconds(100));
  }
  // Index 3 is the last of the four fast requests, so even the follow-ups went out while the slow
  // answer was held.
  EXPECT_LE(fast.Requests()[3].time - first, std::chrono::milliseconds(100));
  EXPECT_EQ(CountThreads(), threadsBefore);
}

// select() cannot handle descriptors from 1024 upwards. Here the transfer's sockets lie above that
// number, so waiting for them has to work another way.
TEST_F(ExecutorTest, RequestsRunWithMoreThan1024DescriptorsOpen) {
  std::vector<int> spare;
  while (spare.size() < 1100) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The process limit must allow more than 1100 open descriptors; with a lower one, open fails
    // and the test stops here.
    ASSERT_GE(fd, 0);
    spare.push_back(fd);
  }
  // Every lower number is taken, so each socket opened from here on is above the old select limit.
  const int probe = dup(0);
  EXPECT_GE(probe, 1024);
  close(probe);
  {
    TestHttpServer server;
    CCurlHttpRequestExe executor;
    TestLoop loop(executor, {&server});
    auto channel = std::make_shared<CurlHttpRequestChannel>(onvif::GetIoService(), false);
    // 0 means that the handler has not run yet, which the wait below relies on.
    int status = 0;
    channel->SetOption(EChannelOption::ResponseHandler, HttpResponseHandler([&](const HttpResponseData& r) {
                         status = r.httpStatus;
                         return false;
                       }));
    channel->Execute(server.Url("/"), {}, {}, {});
    ASSERT_TRUE(loop.RunUntil([&] { return status != 0; }));
    EXPECT_EQ(status, 200);
  }
  // Closed only after the inner block has ended, so the low numbers stay taken for the whole
  // transfer.
  for (int fd : spare) close(fd);
}

}  // namespace
}  // namespace ipcam
