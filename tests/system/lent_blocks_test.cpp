// Blocks the host lends through Write and IOCTL: which are taken, and that each taken one comes back once.

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>

#include "host_fixture.h"

namespace tessera::system_test {
namespace {

// Lends memory blocks to the plug-in through its write and ioctl entry points, then counts in the
// host's record how often each block's address came back. Lend turns table rows into calls that
// own their bytes, and the tests keep those calls alive until the record has been read. Handling
// happens in the Read loop or at Unload, so a test that expects releases from the loop starts Read
// and waits for them before it closes. The last two tests load the queue itself, from several
// threads and up to its limit.
constexpr uint64_t kMissingDevice = kPluginId | (5 << 8);  // raw data for device 5, which does not exist

// One host call for a table row: a Write with its target, or an IOCTL with its kind.
struct Lending {
  const char* name;
  bool ioctl;
  uint64_t targetOrKind;
  std::string_view content;
  // Keeps the content, and with it a real address to look for among the releases, while the call
  // states a length of 0.
  bool zeroLength = false;
};

// Builds a Write and an IOCTL over the same bytes; isIoctl decides which one Lend hands over and
// which one Queued and Untouched ask.
struct LentCall {
  explicit LentCall(const Lending& lending)
      : bytes(lending.content),
        length(lending.zeroLength ? 0 : bytes.size()),
        write(bytes.data(), length, lending.targetOrKind),
        ioctl(bytes.data(), length, static_cast<uint32_t>(lending.targetOrKind)),
        isIoctl(lending.ioctl) {}
  // bytes and length must stay declared ahead of write and ioctl: members are initialised in
  // declaration order, and both calls are built from these two.
  GuardedBytes bytes;
  uint32_t length;
  WriteCall write;
  IoctlCall ioctl;
  bool isIoctl;
  bool Queued() const { return isIoctl ? ioctl.Queued() : write.Queued(); }
  bool Untouched() const { return isIoctl ? ioctl.Untouched() : write.Untouched(); }
};

// Makes the calls in table order on the calling thread, so result i belongs to row i and the tests
// can look up its name by index.
std::vector<std::unique_ptr<LentCall>> Lend(const EntryPoints& entry, std::initializer_list<Lending> lendings) {
  std::vector<std::unique_ptr<LentCall>> calls;
  for (const Lending& lending : lendings) {
    // The entry points get addresses inside the LentCall. Holding it by unique_ptr keeps those
    // addresses valid when the vector grows and moves its elements.
    auto& call = *calls.emplace_back(std::make_unique<LentCall>(lending));
    if (call.isIoctl)
      entry.ioctl(&call.ioctl.block, &call.ioctl.status);
    else
      entry.write(&call.write.block, &call.write.status);
  }
  return calls;
}

// Matches by address, so a release that carries a different pointer leaves this count at 0 and
// fails as well.
void ExpectReleasedOnce(const Record& record, const LentCall& call, const char* name) {
  EXPECT_EQ(record.ReleasesOf(call.bytes.data()), 1) << name;
}

TEST_F(HostTest, EveryTakenBlockIsReleasedOnceWithItsPointer) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  const std::initializer_list<Lending> lendings = {
      {"write document", false, 0, "<Nexo/>"},
      {"unparsable write document", false, 0, "<Nexo><Devices"},
      {"write document under another plug-in's id byte", false, 0x1b0000, "<Nexo/>"},
      {"raw data for a missing device", false, kMissingDevice, "\x01\x02\x03"},
      {"configuration document", true, standin::kConfigurationKind, "<Nexo Delta=\"1\"><Devices ID=\"1703936\"/></Nexo>"},
      {"unparsable configuration document", true, standin::kConfigurationKind, "Nexo Delta=1"},
  };
  const auto calls = Lend(Entry(), lendings);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(calls[i]->Queued()) << lendings.begin()[i].name;

  // Wait before closing: a block still queued at close comes back only at Unload, as
  // BlocksStillQueuedAtUnloadAreReleased shows.
  ASSERT_TRUE(Host().WaitForReleases(calls.size()));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  for (std::size_t i = 0; i < calls.size(); ++i) ExpectReleasedOnce(record, *calls[i], lendings.begin()[i].name);
  // The total also catches a release whose pointer belongs to none of the six rows.
  EXPECT_EQ(record.releaseCount, calls.size());
  for (const Received& message : record.messages) {
    if (message.messageClass != standin::kRelease) continue;
    EXPECT_EQ(message.subtype, 0u);
    EXPECT_EQ(message.length, 0u);
    EXPECT_EQ(message.source, kPluginId);
  }
  // The table has one broken document of each kind, so a second line would mean that a well-formed
  // document or the raw data was reported too.
  EXPECT_EQ(record.LinesStartingWith("write xml document error"), 1u);
  EXPECT_EQ(record.LinesStartingWith("config xml document error"), 1u);
}

TEST_F(HostTest, DroppedBlocksAreNeitherMarkedNorReleased) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  // The target 0x1b0300 is dropped although 0x1b0000 is taken in the test above: the difference is
  // the 3 in the device bits.
  const std::initializer_list<Lending> lendings = {
      {"write to the plug-in id itself", false, kPluginId, "<Nexo/>"},
      {"write to another plug-in's device", false, 0x1b0300, "<Nexo/>"},
      {"empty write", false, 0, "<Nexo/>", true},
      {"IOCTL of kind 1", true, 1, "<Nexo Delta=\"1\"/>"},
      {"IOCTL of kind 3", true, 3, "<Nexo Delta=\"1\"/>"},
      {"empty configuration document", true, standin::kConfigurationKind, "<Nexo Delta=\"1\"/>", true},
  };
  const auto dropped = Lend(Entry(), lendings);
  // A block lent after them comes back once the loop has handled everything before it.
  const auto taken = Lend(Entry(), {{"raw data for a missing device", false, kMissingDevice, "\x01"}});
  ASSERT_TRUE(taken[0]->Queued());
  ASSERT_TRUE(Host().WaitForReleases(1));
  CloseAndJoin();

  const Record record = Host().Snapshot();
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    EXPECT_TRUE(dropped[i]->Untouched()) << lendings.begin()[i].name;
    EXPECT_EQ(record.ReleasesOf(dropped[i]->bytes.data()), 0) << lendings.begin()[i].name;
  }
  // The one release is that of the block lent last.
  EXPECT_EQ(record.releaseCount, 1u);
}

TEST_F(HostTest, BlocksStillQueuedAtUnloadAreReleased) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  const auto calls = Lend(Entry(),
                          {{"write document", false, 0, "<Nexo/>"},
                           {"raw data for a missing device", false, kMissingDevice, "\x01\x02"},
                           {"configuration document", true, standin::kConfigurationKind, "<Nexo Delta=\"0\"/>"}});
  for (const auto& call : calls) ASSERT_TRUE(call->Queued());
  Entry().close();  // Read never ran
  EXPECT_EQ(Host().Snapshot().releaseCount, 0u) << "released before the loop or Unload handled them";

  Unload();
  const Record record = Host().Snapshot();
  for (const auto& call : calls) ExpectReleasedOnce(record, *call, "queued at Unload");
  EXPECT_EQ(record.releaseCount, calls.size());
}

TEST_F(HostTest, ConcurrentWritesAreNeitherLostNorReleasedTwice) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kWritesPerThread = 5000;
  constexpr std::size_t kWrites = kThreads * kWritesPerThread;
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  // Read has to run before the writers start: 20000 writes exceed the 5000 the queue holds, and
  // the joins below would otherwise wait forever.
  StartRead();

  // Every block is one byte of its own, so that each release names the block it gives back.
  const GuardedBytes bytes(std::string(kWrites, 'x'));
  std::vector<std::vector<WriteCall>> calls(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) {
    // All calls are built before a thread starts, and each thread walks only its own vector, so
    // the writers need no lock here. Call 7 of thread 2 lends byte 2 * 5000 + 7 = 10007.
    calls[t].reserve(kWritesPerThread);
    for (std::size_t i = 0; i < kWritesPerThread; ++i)
      calls[t].emplace_back(bytes.at(t * kWritesPerThread + i), 1, kMissingDevice);
  }
  std::vector<std::thread> writers;
  for (std::size_t t = 0; t < kThreads; ++t)
    writers.emplace_back([this, &calls, t] {
      for (WriteCall& call : calls[t]) Write(call);
    });
  for (std::thread& writer : writers) writer.join();

  std::size_t queued = 0;
  for (const auto& threadCalls : calls)
    for (const WriteCall& call : threadCalls) queued += call.Queued() ? 1 : 0;
  EXPECT_EQ(queued, kWrites);
  ASSERT_TRUE(Host().WaitForReleases(kWrites)) << Host().Snapshot().releaseCount << " of " << kWrites;
  CloseAndJoin();

  const Record record = Host().Snapshot();
  EXPECT_EQ(record.releaseCount, kWrites);
  // The total alone can hide an error: one block released twice and another not at all still make
  // 20000, but then only 19998 are counted here.
  std::size_t once = 0;
  for (std::size_t i = 0; i < kWrites; ++i) once += record.ReleasesOf(bytes.at(i)) == 1 ? 1 : 0;
  EXPECT_EQ(once, kWrites) << "blocks not released exactly once";
}

// The kernel's word for what a blocked thread waits in: the number of the system call it is in.
std::optional<long> CurrentSystemCall(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  // The kernel writes the word "running" instead of a number for a thread that isn't blocked. That
  // fails to parse and gives nullopt, which compares unequal to SYS_futex, so the caller goes on
  // waiting.
  if (!(file >> number)) return std::nullopt;
  return number;
}

TEST_F(HostTest, StallWarningComesOnceAndAFullQueueWaitsForRead) {
  constexpr std::size_t kStallAfter = 4000;
  constexpr std::size_t kQueueLimit = 5000;
  constexpr const char* kStallLine = "The plug-in appears to have stalled.";
  ASSERT_EQ(Load(), 0u);
  Entry().open();

  const GuardedBytes bytes(std::string(kQueueLimit + 1, 'x'));
  std::vector<WriteCall> calls;
  calls.reserve(kQueueLimit + 1);
  for (std::size_t i = 0; i <= kQueueLimit; ++i) calls.emplace_back(bytes.at(i), 1, kMissingDevice);

  // Indexes 0 to 3999 make 4000 queued blocks, the most that brings no warning; the next write,
  // index 4000, is the 4001st and brings it.
  for (std::size_t i = 0; i < kStallAfter; ++i) Write(calls[i]);
  EXPECT_EQ(Host().Snapshot().LinesStartingWith(kStallLine), 0u) << "warned at " << kStallAfter << " queued";
  Write(calls[kStallAfter]);
  EXPECT_EQ(Host().Snapshot().LinesStartingWith(kStallLine), 1u) << "no warning at " << kStallAfter + 1;
  for (std::size_t i = kStallAfter + 1; i < kQueueLimit; ++i) Write(calls[i]);
  for (std::size_t i = 0; i < kQueueLimit; ++i) ASSERT_TRUE(calls[i].Queued()) << "block " << i;

  std::atomic<pid_t> writerThread{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // The /proc path needs the kernel's thread id, which std::thread::id doesn't give. Until it is
    // stored, 0 tells the loop below that the writer hasn't started.
    writerThread = static_cast<pid_t>(syscall(SYS_gettid));
    Write(calls[kQueueLimit]);
    written = true;
  });
  // Wait until the writer sleeps in the kernel on a futex, the way a thread waits for room in the queue.
  const auto giveUp = std::chrono::steady_clock::now() + kWaitLimit;
  while (!written && std::chrono::steady_clock::now() < giveUp &&
         (writerThread == 0 || CurrentSystemCall(writerThread) != SYS_futex))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // EXPECT rather than ASSERT: returning here would destroy a joinable std::thread, which ends the
  // whole process.
  EXPECT_FALSE(written) << "the Write beyond the queue's limit returned before Read started";
  EXPECT_TRUE(calls[kQueueLimit].Untouched());

  // Read must start before the join, because only its taking blocks off the queue lets the waiting
  // writer finish.
  StartRead();
  writer.join();
  EXPECT_TRUE(calls[kQueueLimit].Queued());
  ASSERT_TRUE(Host().WaitForReleases(kQueueLimit + 1));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith(kStallLine), 1u);
  for (const Received& message : record.messages) {
    if (message.IsLogLine() && message.text == kStallLine) {
      EXPECT_EQ(message.payloadWord, 100u) << "level";
    }
  }
}

}  // namespace
}  // namespace tessera::system_test
