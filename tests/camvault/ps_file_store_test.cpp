/*
 * Exercises the store on top of the recording file pair: Open derives folder and name from the
 * first frame's time and creates the files, Write adds frames dated by their own time stamps, and
 * Close resets the handle. Tests read the finished files back by the path that FilePath still
 * gives after Close. A refused Open shows as an empty handle, whereas a failed Write throws.
 */
#include "camvault/ps_file_store.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <gtest/gtest.h>

#include "camvault/ps_test_files.h"
#include "host/host_recorder.h"

namespace {

using namespace std::chrono;
using ipcam::CPsFileStore;
using ipcam::MediaOptions;
using tessera::SStreamDescription;
using tessera::testing::HostRecorder;
using tessera::testing::Le16;
using tessera::testing::Le32;
using tessera::testing::ReadBytes;
using tessera::testing::ScratchFolder;

constexpr uint32_t kPluginId = 0x1a0000;

// Local time five hours behind UTC all year, so that folder names and the times inside the files differ.
class PsFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX TZ string the offset counts westward, so EST5 is UTC minus five hours, and
    // without a second zone name there is no daylight saving time. tzset makes the C library take
    // up the change.
    setenv("TZ", "EST5", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  static system_clock::time_point Utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says; mktime would shift them by the five hours.
    return system_clock::from_time_t(timegm(&tm)) + milliseconds(ms);
  }
  // Key 0 is the option under which Open looks for the first frame time.
  static MediaOptions FirstFrameAt(system_clock::time_point time) { return {{0, time}}; }
  static std::vector<SStreamDescription> OneStream(uint32_t input) {
    return {SStreamDescription{input, "Main", 0x85, 1920, 1080}};
  }

  ScratchFolder dir_;
  HostRecorder host_;
};

TEST_F(PsFileStore, NamesTheFileFromLocalTimeAndThePieceAndDatesFramesInUtc) {
  const std::string base = (dir_.path() / "rec" / "out").string();
  CPsFileStore store(base, kPluginId, 12, 5);
  // The 12 and the 5 fill the two low bytes under the plug-in id: 0x1A0000 + 0x0C00 + 0x05.
  EXPECT_EQ(store.PieceIdentifier(), 0x001A0C05u);
  // 04:59:59 UTC on 1 January 2024 is 23:59:59 on 31 December 2023 five hours west.
  const auto first = Utc(2024, 1, 1, 4, 59, 59);
  auto file = store.Open(FirstFrameAt(first), OneStream(5));
  ASSERT_TRUE(file);
  const std::string expected = base + "/2023/12/31/23/5959-001A0C05e.ps";
  EXPECT_EQ(store.FilePath(), expected);
  const std::vector<uint8_t> frame(100, 9);
  // 40 ms after the opening time, so that the index can be seen to hold the frame's own time.
  store.Write(file, frame.data(), 100, first + milliseconds(40), true, 0);
  store.Close(file);
  EXPECT_FALSE(file);

  const auto data = ReadBytes(expected);
  const auto index = ReadBytes(expected + "i");
  // A 100-byte payload is padded to 128 and follows a 32-byte packet header, which makes 160.
  ASSERT_EQ(data.size(), 1978u + 160);
  ASSERT_EQ(index.size(), 1088u + 32 + 16);
  EXPECT_EQ(Le16(index, 1088 + 6), (24 << 9) | (1 << 5) | 1) << "UTC date";
  EXPECT_EQ(Le32(index, 1088 + 8), 4 * 3'600'000u + 59 * 60'000 + 59'000 + 40) << "UTC time of day";
  EXPECT_EQ(index[1088 + 2], 0x1D) << "key frame";
  EXPECT_EQ(index[1088 + 3], 0xC5) << "input 5";
  // The stream map entry of slot 0: H.264, id 0xE0, 1920 / 16 and 1080 / 16 cut to 8 bits.
  EXPECT_EQ(data[16 + 106], 0x85);
  EXPECT_EQ(data[16 + 107], 0xE0);
  EXPECT_EQ(data[16 + 110], 120);
  EXPECT_EQ(data[16 + 111], 67);
  EXPECT_EQ(index[64 + 24], 5) << "stream number of slot 0";
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((expected + "i").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(host_.LinesWith("CamVault - open PS file " + expected).size(), 1u);
}

TEST_F(PsFileStore, SecondPieceInTheSameSecondTakesTheNextNameAndKeepsTheFirst) {
  CPsFileStore store(dir_.path().string(), kPluginId, 1, 0);
  const auto first = Utc(2024, 3, 5, 12, 8, 9);
  auto a = store.Open(FirstFrameAt(first), OneStream(0));
  ASSERT_TRUE(a);
  const std::vector<uint8_t> frame(10, 1);
  store.Write(a, frame.data(), 10, first, true, 0);
  store.Close(a);
  const std::string firstPath = store.FilePath();
  EXPECT_EQ(firstPath, (dir_.path() / "2024/03/05/07/0809-001A0100e.ps").string());
  const auto firstData = ReadBytes(firstPath);

  // Still second 07:08:09 in local time, whose name is taken, so the name moves on to 0810
  // although the frame time does not.
  auto b = store.Open(FirstFrameAt(first + milliseconds(500)), OneStream(0));
  ASSERT_TRUE(b);
  store.Close(b);
  EXPECT_EQ(store.FilePath(), (dir_.path() / "2024/03/05/07/0810-001A0100e.ps").string());
  EXPECT_EQ(ReadBytes(firstPath), firstData);
  EXPECT_EQ(ReadBytes(firstPath + "i").size(), 1088u + 32 + 16);
}

TEST_F(PsFileStore, OpensNothingWithoutAUsableFirstFrameTime) {
  CPsFileStore store(dir_.path().string(), kPluginId, 1, 0);
  const auto now = Utc(2024, 3, 5, 12, 0, 0);
  // Option 0 must be present, hold a time point and lie after the epoch; 33 streams are one more
  // than the 32 slots of the stream map.
  const struct {
    const char* name;
    MediaOptions options;
    std::size_t streams;
  } cases[] = {
      {"no options", {}, 1},
      {"only other options", {{1, now}}, 1},
      {"option 0 of another type", {{0, 12345}}, 1},
      {"time 0", {{0, system_clock::time_point{}}}, 1},
      {"before 1970", {{0, system_clock::time_point{} - hours(1)}}, 1},
      {"33 streams", {{0, now}}, 33},
  };
  for (const auto& c : cases) {
    auto file = store.Open(c.options, std::vector<SStreamDescription>(c.streams, OneStream(0)[0]));
    EXPECT_FALSE(file) << c.name;
    EXPECT_EQ(file.sink, nullptr) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no folder of 1970 or any other";
}

TEST_F(PsFileStore, FailedOpensAndWritesAreReported) {
  // A base directory under a plain file cannot be created.
  const auto blocker = dir_.path() / "file";
  { std::ofstream(blocker) << "x"; }
  CPsFileStore blocked(blocker.string(), kPluginId, 1, 0);
  EXPECT_FALSE(blocked.Open(FirstFrameAt(Utc(2024, 3, 5, 12, 0, 0)), OneStream(0)));

  CPsFileStore store(dir_.path().string(), kPluginId, 1, 0);
  ipcam::SMediaFileHandle none;
  const uint8_t byte = 0;
  // A handle that was not opened makes Write throw, unlike Close, which accepts a handle already
  // closed.
  EXPECT_THROW(store.Write(none, &byte, 1, Utc(2024, 3, 5, 12, 0, 0), true, 0), std::runtime_error);
  auto file = store.Open(FirstFrameAt(Utc(2024, 3, 5, 12, 0, 0)), OneStream(0));
  ASSERT_TRUE(file);
  // One byte over the largest payload. Padded and with its header the packet would take 4,194,304
  // bytes, which is 2 to the power of 22 and no longer fits the 22-bit length field.
  std::vector<uint8_t> tooLarge(4'194'241, 0);
  // A try block instead of EXPECT_THROW lets the message be checked too.
  try {
    store.Write(file, tooLarge.data(), static_cast<uint32_t>(tooLarge.size()), Utc(2024, 3, 5, 12, 0, 0), true, 0);
    ADD_FAILURE() << "no error for a frame over the packet limit";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ps file write error");
  }
  store.Close(file);
  store.Close(file);  // a closed handle is left alone
}

}  // namespace
