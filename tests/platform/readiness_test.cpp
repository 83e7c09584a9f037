/*
 * Checks a readiness wait that takes and answers descriptor sets the way select does, using real
 * pipes. A test fills the sets, calls Wait with a zero timeout, and reads back the count and what
 * is left in the sets. Wait overwrites the sets, so they are filled again before the next call,
 * while the Readiness object carries its state from one wait to the next.
 */
#include "platform/readiness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

namespace tessera::platform {
namespace {

using std::chrono::milliseconds;

// Owns both ends of a non-blocking pipe, with -1 standing for an end that is closed or was never
// opened.
struct Pipe {
  Pipe() {
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) ends = {-1, -1};
  }
  ~Pipe() { CloseBoth(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Growing the vector moves its pipes; the emptied source then closes nothing when it is
  // destroyed.
  Pipe(Pipe&& other) noexcept : ends(other.ends) { other.ends = {-1, -1}; }

  int Read() const { return ends[0]; }
  int Write() const { return ends[1]; }
  void Put() const { ASSERT_EQ(write(ends[1], "x", 1), 1); }
  void CloseRead() { CloseEnd(0); }
  void CloseWrite() { CloseEnd(1); }
  void CloseBoth() {
    CloseEnd(0);
    CloseEnd(1);
  }

  std::array<int, 2> ends{};

 private:
  void CloseEnd(int i) {
    if (ends[i] >= 0) CloseDescriptor(ends[i]);
    ends[i] = -1;
  }
};

struct Sets {
  DescriptorSet read, write, error;
  int Wait(Readiness& readiness) { return readiness.Wait(read, write, error, milliseconds(0)); }
};

TEST(Readiness, ReportsADescriptorNumberedAboveTheSelectLimit) {
  constexpr int kHighFd = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit to 2200 if the hard limit allows it, as a process may do without
  // privileges.
  if (limit.rlim_cur < 2 * kHighFd && limit.rlim_max >= 2 * kHighFd) {
    limit.rlim_cur = 2 * kHighFd;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < 2 * kHighFd) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;

  std::vector<Pipe> pipes;
  // Each pipe takes two descriptors, so some 550 pipes stay open to push the numbers up to 1100.
  while (pipes.empty() || pipes.back().Read() < kHighFd) {
    pipes.emplace_back();
    ASSERT_GE(pipes.back().Read(), 0);
  }
  const Pipe& high = pipes.back();
  high.Put();

  Readiness readiness;
  Sets sets;
  for (const Pipe& p : pipes) sets.read.Set(p.Read());
  sets.write.Set(high.Write());
  // One descriptor ready to read plus one ready to write; the other pipes hold no byte.
  EXPECT_EQ(sets.Wait(readiness), 2);
  EXPECT_TRUE(sets.read.IsSet(high.Read()));
  EXPECT_EQ(sets.read.Highest(), high.Read());
  sets.read.Unset(high.Read());
  EXPECT_TRUE(sets.read.Empty());
  EXPECT_TRUE(sets.write.IsSet(high.Write()));
}

TEST(Readiness, AReusedDescriptorNumberGetsEventsAfterForget) {
  Readiness readiness;
  Pipe first;
  Sets sets;
  sets.read.Set(first.Read());
  EXPECT_EQ(sets.Wait(readiness), 0);

  const int number = first.Read();
  // Forget comes before the close, while the number still belongs to the first pipe.
  readiness.Forget(number);
  first.CloseBoth();
  Pipe second;
  // The kernel hands out the lowest free number, so the new pipe gets the old one.
  ASSERT_EQ(second.Read(), number);
  second.Put();
  sets.read.Set(second.Read());
  EXPECT_EQ(sets.Wait(readiness), 1);
  EXPECT_TRUE(sets.read.IsSet(number));
}

TEST(Readiness, TimeOutAnswersZeroAndEmptiesTheSets) {
  Readiness readiness;
  Pipe idle;
  Sets sets;
  sets.read.Set(idle.Read());
  sets.error.Set(idle.Read());
  EXPECT_EQ(sets.Wait(readiness), 0);
  EXPECT_TRUE(sets.read.Empty());
  EXPECT_TRUE(sets.error.Empty());
}

TEST(Readiness, ADescriptorNoLongerWantedIsNotReported) {
  Readiness readiness;
  Pipe ready, idle;
  ready.Put();
  Sets sets;
  sets.read.Set(ready.Read());
  EXPECT_EQ(sets.Wait(readiness), 1);

  sets.read.Clear();
  // The ready pipe still holds its unread byte, so a leftover registration would show here.
  sets.read.Set(idle.Read());
  EXPECT_EQ(sets.Wait(readiness), 0);
  EXPECT_TRUE(sets.read.Empty());
}

TEST(Readiness, HangUpAndErrorsCountAsSelectCountsThem) {
  Readiness readiness;
  Pipe hungUp, broken;
  hungUp.CloseWrite();
  broken.CloseRead();
  Sets sets;
  sets.read.Set(hungUp.Read());
  sets.write.Set(broken.Write());
  sets.error.Set(broken.Write());
  // The broken write end counts twice, in the write set and in the error set.
  EXPECT_EQ(sets.Wait(readiness), 3);
  EXPECT_TRUE(sets.read.IsSet(hungUp.Read()));
  EXPECT_TRUE(sets.write.IsSet(broken.Write()));
  EXPECT_TRUE(sets.error.IsSet(broken.Write()));
}

TEST(Readiness, AClosedDescriptorFailsTheWaitLikeSelect) {
  Readiness readiness;
  int closedFd = -1;
  {
    Pipe gone;
    closedFd = gone.Read();
  }
  ASSERT_EQ(fcntl(closedFd, F_GETFD), -1);
  Sets sets;
  sets.read.Set(closedFd);
  // The fcntl above left EBADF in errno, which would satisfy the later check by itself.
  errno = 0;
  EXPECT_EQ(sets.Wait(readiness), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(sets.read.Empty());
}

}  // namespace
}  // namespace tessera::platform
