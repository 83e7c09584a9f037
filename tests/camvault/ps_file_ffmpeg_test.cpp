// Recording files as FFmpeg reads them: the frames found through the index decode to the clip's own
// pictures, and the data file is a program stream with one H.264 stream.

#include <chrono>
#include <cstdio>
#include <span>

#include <gtest/gtest.h>

#include "camvault/ps_file_store.h"
#include "camvault/ps_test_files.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace {

using namespace std::chrono;
using tessera::testing::Le16;
using tessera::testing::Le32;
using tessera::testing::ReadBytes;
using tessera::testing::ScratchFolder;

// One picture with the NAL units that lead up to it; key is set when it holds an IDR slice.
struct AccessUnit {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// Splits an Annex-B stream into pictures: each slice NAL unit ends one, with the parameter sets and SEI
// before it (the clip has one slice per picture).
std::vector<AccessUnit> SplitPictures(const std::vector<uint8_t>& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // A zero before 00 00 01 makes it a four-byte start code and is counted to this unit rather
      // than to the end of the previous one.
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<AccessUnit> pictures;
  AccessUnit current;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t begin = starts[n];
    const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
    // The byte after the start code is the NAL header: three bytes on if the third byte is 1,
    // otherwise four.
    const std::size_t header = stream[begin + 2] == 1 ? begin + 3 : begin + 4;
    const int type = stream[header] & 0x1F;
    current.bytes.insert(current.bytes.end(), stream.begin() + begin, stream.begin() + end);
    if (type == 5) current.key = true;
    // Types 1 and 5 are the non-IDR and IDR slices. Units after the last slice stay in current and
    // are not returned.
    if (type == 1 || type == 5) {
      pictures.push_back(std::move(current));
      current = {};
    }
  }
  return pictures;
}

// Returns what the command prints on standard output, or an empty string if the pipe cannot be
// opened; the exit status is not looked at.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(PsFileFfmpeg, FramesReadThroughTheIndexDecodeToTheClip) {
  if (const std::string missing = tessera::testing::FfmpegUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
  ScratchFolder dir;
  const auto clip = ReadBytes(tessera::testing::TestClip());
  const auto pictures = SplitPictures(clip);
  ASSERT_EQ(pictures.size(), 75u);
  const auto source = tessera::testing::DecodeFrameHashes(tessera::testing::TestClip());
  ASSERT_TRUE(source);

  ipcam::CPsFileStore store(dir.path().string(), 0x1a0000, 1, 0);
  const auto start = system_clock::from_time_t(1'709'622'489);  // 2024-03-05 07:08:09 UTC
  auto file = store.Open({{0, start}}, {tessera::SStreamDescription{0, "clip", 0x85, 640, 360}});
  ASSERT_TRUE(file);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_LT(pictures[i].bytes.size(), 65'542u) << "PES_packet_length would wrap";
    store.Write(file, pictures[i].bytes.data(), static_cast<uint32_t>(pictures[i].bytes.size()),
                start + milliseconds(40 * i), pictures[i].key, 0);
  }
  store.Close(file);

  const auto data = ReadBytes(store.FilePath());
  const auto index = ReadBytes(store.FilePath() + "i");
  const uint32_t frames = Le32(index, 20);
  ASSERT_EQ(frames, 75u);
  // Head, one 32-byte record per frame and one 16-byte entry per segment, with the segment count
  // at byte 40.
  ASSERT_EQ(index.size(), 1088u + 32 * 75 + 16 * Le32(index, 40));
  tessera::testing::AnnexBFile out((dir.path() / "through-index.h264").string());
  for (uint32_t i = 0; i < frames; ++i) {
    const std::size_t r = 1088 + 32 * i;
    // The length counts 32-byte units in 17 bits, the lowest 16 at r + 4 and the top one in byte
    // 26. The position at r + 12 uses the same unit and starts after the 1978-byte head: a value
    // of 5 means byte 2138.
    const uint32_t length = ((index[r + 26] & 1u) << 21) | (Le16(index, r + 4) << 5);
    const std::size_t packet = 1978 + 32 * std::size_t{Le32(index, r + 12)};
    ASSERT_LE(packet + length, data.size());
    const uint32_t padding = data[packet + 29] & 0x3F;
    EXPECT_EQ(Le32(index, r + 8), 7 * 3'600'000u + 8 * 60'000 + 9'000 + 40 * i) << "40 ms apart from the start";
    EXPECT_EQ(index[r + 2] & 3, i == 0 ? 1 : (pictures[i].key ? 1 : 0)) << i;
    // Strips the 32-byte packet header and the padding: a 160-byte packet with 28 padding bytes
    // yields 100 bytes of payload.
    out.AddFrame(std::span<const uint8_t>(data.data() + packet + 32, length - 32 - padding));
  }
  out.Close();
  EXPECT_EQ(index[1088 + 2] & 3, 1) << "the first record is a key frame";
  const auto received = tessera::testing::DecodeFrameHashes((dir.path() / "through-index.h264").string());
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, *source) << "one picture per record, each the clip's";

  // Forcing the mpeg demuxer makes ffprobe read the file as a program stream instead of guessing
  // the format. It prints one line per stream, so a second stream would show up as another line.
  const std::string streams =
      CommandOutput("ffprobe -v error -f mpeg -show_entries stream=codec_name -of csv=p=0 '" + store.FilePath() + "'");
  EXPECT_EQ(streams, "h264\n");
}

}  // namespace
