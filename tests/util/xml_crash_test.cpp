#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "util/xml_file_tinyxml.h"
#include "xml_test_files.h"

namespace tessera::util {
namespace {

using testing::Exists;
using testing::Parsed;
using testing::Printed;
using testing::ReadText;
using testing::ScratchDirectory;

constexpr int kKills = 200;
constexpr long kProgressWaitLimit = 200'000'000;

std::string ConfigText(int devices) {
  std::string text = "<?xml version=\"1.0\" ?><Config ID=\"1703936\">";
  for (int i = 1; i <= devices; ++i) {
    text += "<Device Number=\"" + std::to_string(i) + "\" ipAddress=\"10.0." + std::to_string(i / 250) + "." +
            std::to_string(i % 250) + "#transport=udp\" Port=\"80\" HttpConfig=\"3\" username=\"admin\" />";
  }
  return text + "</Config>";
}

// A child process saves two documents in turn, as fast as it can, and is killed at a different moment
// each time. Whatever the moment, the next load yields exactly the last document saved or the one being
// saved, and the file then holds it.
TEST(SaveXmlSafely, SurvivesBeingKilledAtAnyMoment) {
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  TiXmlDocument documents[2] = {Parsed(ConfigText(200)), Parsed(ConfigText(7))};
  const std::string texts[2] = {Printed(documents[0]), Printed(documents[1])};
  ASSERT_TRUE(SaveXmlSafely(documents[1], file.c_str()));

  void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* saves = new (shared) std::atomic<long>(0);

  std::string previous = texts[1];
  int sideFilesLeft = 0;
  for (int round = 0; round < kKills; ++round) {
    saves->store(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long n = 0;; ++n) {
        if (!SaveXmlSafely(documents[n % 2], file.c_str())) _exit(1);
        saves->fetch_add(1);
      }
    }
    // Some rounds kill during the first save, others after a few; the spin moves the moment within a save.
    const long target = round % 4;
    for (long i = 0; saves->load() < target && i < kProgressWaitLimit; ++i) sched_yield();
    volatile int sink = 0;
    for (int i = 0; i < (round * 7919) % 30000; ++i) sink = i;
    (void)sink;
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself in round " << round;

    const long done = saves->load();
    const std::string& old = done == 0 ? previous : texts[(done - 1) % 2];
    const std::string& next = texts[done % 2];
    if (Exists(file + ".pending")) ++sideFilesLeft;

    TiXmlDocument loaded;
    ASSERT_TRUE(LoadXmlWithRecovery(loaded, file.c_str())) << "round " << round;
    const std::string text = Printed(loaded);
    ASSERT_TRUE(text == old || text == next) << "round " << round << " after " << done << " saves";
    ASSERT_EQ(ReadText(file), text) << "round " << round;
    previous = text;
  }
  munmap(shared, sizeof(std::atomic<long>));
  RecordProperty("SideFilesLeftByKills", sideFilesLeft);
}

}  // namespace
}  // namespace tessera::util
