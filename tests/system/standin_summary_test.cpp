// What the stand-in host reads from what it receives for its summary: the codec and picture size in a
// channel's frames, and the table of devices and channels built from documents, events, lines and frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "camera_summary.h"
#include "picture_size.h"

namespace tessera::standin {
namespace {

// Writes the fields of a sequence parameter set as the H.264 syntax lays them out.
class SpsWriter {
 public:
  // Appends the lowest count bits of value, highest first: Bits(5, 4) adds 0101, and a count of 0
  // adds nothing. Returning the writer lets calls be chained in the order of the syntax.
  SpsWriter& Bits(uint32_t value, int count) {
    for (int k = count - 1; k >= 0; --k) bits_.push_back((value >> k & 1) != 0);
    return *this;
  }
  // Writes an unsigned Exp-Golomb code: value + 1 in binary, with one zero in front for each bit
  // after its leading 1. Ue(4) codes 5, which is 101, so length is 2 and 00101 is written; Ue(0)
  // writes a single 1.
  SpsWriter& Ue(uint32_t value) {
    const uint32_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Bits(0, length);
    return Bits(coded, length + 1);
  }
  // An Annex-B frame: start code, the SPS header byte, the fields with their stop bit, then a slice.
  std::vector<uint8_t> Frame() const {
    std::vector<uint8_t> out = {0, 0, 0, 1, 0x67};
    // Works on a copy, so the stop bit and padding never enter the writer's own fields and Frame
    // can be called again.
    std::vector<bool> bits = bits_;
    bits.push_back(true);
    while (bits.size() % 8 != 0) bits.push_back(false);
    // The padding above makes the size a multiple of 8, so i + k stays within the vector. No
    // emulation prevention bytes are inserted: the fields must not yield two zero bytes followed
    // by a byte of 3 or less.
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte << 1 | (bits[i + k] ? 1 : 0));
      out.push_back(byte);
    }
    // The second start code marks where the parameter set ends, so a reader has to stop there and
    // not at the end of the frame.
    for (uint8_t byte : {0, 0, 1, 0x65, 0x88}) out.push_back(byte);
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// Sizes are plain counts; SpsFrame subtracts the 1 that the syntax wants. Width and height must
// therefore be at least 1, as 0 would wrap around.
struct SpsFields {
  uint32_t profile;
  uint32_t widthInMacroblocks;
  uint32_t heightInMapUnits;
  bool framesOnly;
  uint32_t cropBottom;  // in crop units
};

// The order of the writes is the format. Exp-Golomb fields vary in length and carry no names, so
// one field left out or added shifts the meaning of all that follow.
std::vector<uint8_t> SpsFrame(const SpsFields& f) {
  SpsWriter writer;
  writer.Bits(f.profile, 8).Bits(0, 8).Bits(30, 8).Ue(0);
  // Profile 100 carries these chroma and scaling fields, while 66 and 77 go straight on. Another
  // high profile would need this condition widened.
  if (f.profile == 100) writer.Ue(1).Ue(0).Ue(0).Bits(0, 1).Bits(0, 1);  // 4:2:0, 8 bits, no scaling lists
  writer.Ue(0).Ue(0).Ue(4);  // frame number bits, picture order type 0 and its bits
  writer.Ue(1).Bits(0, 1).Ue(f.widthInMacroblocks - 1).Ue(f.heightInMapUnits - 1).Bits(f.framesOnly ? 1 : 0, 1);
  // The macroblock-adaptive flag is present just when the frames-only flag before it is 0.
  if (!f.framesOnly) writer.Bits(0, 1);
  writer.Bits(1, 1);  // direct 8x8 inference
  if (f.cropBottom != 0) {
    // The cropping flag is followed by left, right, top and bottom, in that order, and the first
    // three stay 0.
    writer.Bits(1, 1).Ue(0).Ue(0).Ue(0).Ue(f.cropBottom);
  } else {
    writer.Bits(0, 1);
  }
  writer.Bits(0, 1);  // no VUI
  return writer.Frame();
}

TEST(StandinPictureSize, ComesFromTheSequenceParameterSet) {
  const struct {
    const char* name;
    SpsFields fields;
    // Traced: 40 * 16 = 640 and 23 * 16 - 4 * 2 = 360; 120 * 16 = 1920 and 68 * 16 - 4 * 2 = 1080;
    // for fields 45 * 16 = 720 and 18 * 32 = 576.
    PictureSize size;  // 16 luma rows a macroblock, 2 a crop unit in 4:2:0 frames, map units twice that in fields
  } cases[] = {
      {"baseline 640x360, 8 rows cropped", {66, 40, 23, true, 4}, {640, 360}},
      {"high 1920x1080, 8 rows cropped", {100, 120, 68, true, 4}, {1920, 1080}},
      {"fields 720x576", {77, 45, 18, false, 0}, {720, 576}},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> frame = SpsFrame(c.fields);
    EXPECT_EQ(CodecOfAnnexB(frame), "H.264") << c.name;
    EXPECT_EQ(H264PictureSize(frame), c.size) << c.name;
  }
}

TEST(StandinPictureSize, NothingFromFramesWithoutAWholeParameterSet) {
  std::vector<uint8_t> cut = SpsFrame({66, 40, 23, true, 4});
  // Eight bytes keep the start code, the header and the three fixed bytes for profile, constraints
  // and level. The data ends before the first Exp-Golomb field, so the reader must notice that it
  // has run out.
  cut.resize(8);
  const std::vector<uint8_t> sliceOnly = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  const std::vector<uint8_t> h265 = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0x01, 0, 0, 1, 0x26, 0x01, 0xaf};
  EXPECT_EQ(H264PictureSize(cut), std::nullopt);
  EXPECT_EQ(H264PictureSize(sliceOnly), std::nullopt);
  // Without a parameter set the codec stays unknown, which is reported as an empty string.
  EXPECT_EQ(CodecOfAnnexB(sliceOnly), "");
  EXPECT_EQ(CodecOfAnnexB(h265), "H.265");
  EXPECT_EQ(H264PictureSize(h265), std::nullopt);
}

// The rows also fix how little is too little: 0xff 0xd8 alone is not yet JPEG, and a three-byte
// start code followed by 0x65 names no codec, so the byte after the start code decides.
TEST(StandinPictureSize, TheCodecOfAFrameWithoutParameterSetsComesFromItsFirstBytes) {
  const struct {
    std::vector<uint8_t> frame;
    const char* codec;
  } cases[] = {
      {{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10}, "JPEG"},
      {{0, 0, 1, 0xb0, 0x01, 0, 0, 1, 0xb5}, "MPEG-4"},
      {{0, 0, 1, 0xb6, 0x10}, "MPEG-4"},
      {{0, 0, 0, 1, 0x67, 0x42}, "H.264"},  // a four-byte start code is read as Annex-B first
      {{0xff, 0xd8}, ""},
      {{0, 0, 1, 0x65, 0x88}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CodecOfFrame(c.frame), c.codec) << c.codec;
}

using Clock = CameraSummary::Clock;

// One device with two streams: its own Video element is the first, Context 1 the second. OEM and
// Name together give "Acme Cam 2", the name that the transport lines begin with; its final 2 is
// part of the name and no stream number.
constexpr const char* kCamera =
    "<?xml ?><Nexo Delta=\"0\"><Devices ID=\"1703936\"><Device Number=\"1\" ipAddress=\"127.0.0.1\" Port=\"8080\" "
    "OEM=\"Acme\" Name=\"Cam 2\" Serial=\"SN-1\" Firmware=\"4.2\"><Video Inputs=\"1\"/><Context Number=\"1\">"
    "<Video Inputs=\"1\"/></Context></Device></Devices></Nexo>";

// Frames first to first + count - 1 of a channel at 25 per second, in their camera times and arrivals.
void Feed(CameraSummary& summary, uint64_t channel, const std::vector<uint8_t>& frame, int first, int count) {
  for (int k = first; k < first + count; ++k) {
    // Camera time and arrival both advance 40 ms a frame. Frame 30 has ms = 1001200, passed on as
    // 1001 seconds and 200 milliseconds.
    const uint64_t ms = 1'000'000 + 40u * static_cast<uint64_t>(k);
    summary.Frame(channel, frame, ms / 1000, static_cast<uint16_t>(ms % 1000),
                  Clock::time_point{} + std::chrono::milliseconds(40 * k));
  }
}

// Shares its zero with the arrivals in Feed, so At(40 * k) is the moment frame k arrives.
Clock::time_point At(int milliseconds) { return Clock::time_point{} + std::chrono::milliseconds(milliseconds); }

TEST(StandinSummary, StreamingCameraShowsEachChannelWithItsCodecSizeTransportAndRate) {
  CameraSummary summary;
  summary.Document(kCamera);
  summary.Event(
      "<?xml ?><Nexo><Devices ID=\"1703936\"><Device Number=\"1\" HttpStatus=\"1\" Status=\"0\" /></Devices></Nexo>");
  summary.LogLine(25, "Acme Cam 2: Using Transport (rtspt).");
  // The (1) after the name assigns this line to the second stream; the line above without a number
  // belongs to the first.
  summary.LogLine(25, "Acme Cam 2 (1): Using Transport (rtsph).");
  const std::vector<uint8_t> frame = SpsFrame({66, 40, 23, true, 4});
  Feed(summary, 0x001a0100, frame, 0, 100);
  EXPECT_FALSE(summary.AllDelivering(At(3990))) << "the second stream has sent nothing";
  EXPECT_FALSE(summary.Settled(At(3990)));
  // Frames 50 to 99 arrive from 2000 to 3960 ms, under two seconds of the second stream, which is
  // too short for a rate.
  Feed(summary, 0x101a0100, frame, 50, 50);
  // Its first second may come in a burst, and its rate is taken over the two after.
  EXPECT_FALSE(summary.AllDelivering(At(3990)));
  Feed(summary, 0x001a0100, frame, 100, 30);
  // The second stream now reaches 5160 ms, a little over three seconds after its first frame, so
  // the burst second and the two measured ones have passed.
  Feed(summary, 0x101a0100, frame, 100, 30);
  EXPECT_TRUE(summary.AllDelivering(At(5170)));
  EXPECT_TRUE(summary.Settled(At(5170)));
  EXPECT_TRUE(summary.AnyFrames());
  EXPECT_EQ(summary.Text(At(5170)),
            "summary: device 1 at 127.0.0.1:8080: connected, streaming\n"
            "summary:   camera Acme Cam 2, serial SN-1, firmware 4.2\n"
            "summary:   channel     codec   size       transport               frames per second\n"
            "summary:   0x001a0100  H.264   640x360    RTSP interleaved (TCP)  25.0\n"
            "summary:   0x101a0100  H.264   640x360    RTSP over HTTP          25.0\n");
  // The last frames arrived at 5160 ms, 1040 ms before this moment.
  EXPECT_FALSE(summary.AllDelivering(At(6200))) << "a channel silent for over a second no longer delivers";
  EXPECT_NE(summary.Text(At(7500)).find("0x001a0100  H.264   640x360    RTSP interleaved (TCP)  stopped\n"),
            std::string::npos);
}

// A stream's frame times step back when its clock is anchored anew to the camera's; the rate keeps the pace.
TEST(StandinSummary, RateKeepsThePaceAcrossAFrameTimeThatStepsBack) {
  CameraSummary summary;
  summary.Document(kCamera);
  const std::vector<uint8_t> frame = SpsFrame({66, 40, 23, true, 4});
  for (int k = 0; k < 130; ++k) {
    // From frame 110 on the camera times lie 46 ms lower, so that frame is stamped 6 ms before
    // frame 109 while arrivals stay even. Dividing 50 frames by the plain time difference across
    // the step, 1954 ms, would give 25.6 and not 25.0.
    const uint64_t ms = 1'000'000 + 40u * static_cast<uint64_t>(k) - (k >= 110 ? 46 : 0);
    summary.Frame(0x001a0100, frame, ms / 1000, static_cast<uint16_t>(ms % 1000), At(40 * k));
  }
  // No log line named a transport here, so that column shows a dash.
  EXPECT_NE(summary.Text(At(5170)).find("0x001a0100  H.264   640x360    -                       25.0\n"),
            std::string::npos)
      << summary.Text(At(5170));
}

TEST(StandinSummary, CameraThatNeverConnectedSaysWhyWithTheLineThatSaidSo) {
  // Stops inside the ipAddress value; each row adds its address, and the text after it closes the
  // quote.
  const std::string device = "<?xml ?><Nexo Delta=\"0\"><Devices ID=\"1703936\"><Device Number=\"3\" ipAddress=\"";
  const struct {
    const char* name;
    std::string address;
    std::vector<std::pair<uint64_t, std::string>> lines;  // level, text; level 0 marks an event document
    std::string reason;
    // The evidence expected is not simply the latest: in the refused row the log line stays
    // although a status event follows it. Log lines are quoted with their level in front, an event
    // as the document that came in.
    std::string because;
  } cases[] = {
      {"refused",
       "127.0.0.1",
       {{75, "127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - Failed to Connect"},
        {0, "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\" Status=\"2\" /></Devices></Nexo>"}},
       "refused",
       "log 75: 127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - Failed to Connect"},
      {"timed out",
       "192.0.2.7",
       {{75, "192.0.2.7: Request: TdsGetSystemDateAndTime  - Network Error : 2 - Connection Timeout"},
        {75, "192.0.2.7: Connection timed out after 10001 milliseconds (libcurl code 28)"}},
       "timed out",
       "log 75: 192.0.2.7: Connection timed out after 10001 milliseconds (libcurl code 28)"},
      {"name not resolved",
       "cam.invalid",
       {{75, "cam.invalid: Request: TdsGetSystemDateAndTime  - Network Error : 10 - Unknown Connection status code"},
        {75, "cam.invalid: Could not resolve host: cam.invalid (libcurl code 6)"}},
       "name not resolved",
       "log 75: cam.invalid: Could not resolve host: cam.invalid (libcurl code 6)"},
      {"credentials refused",
       "10.0.0.9",
       {{0, "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\" Status=\"401\" /></Devices></Nexo>"}},
       "credentials refused",
       "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\" Status=\"401\" /></Devices></Nexo>"},
      {"not an ONVIF service",
       "10.0.0.10",
       {{0, "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\" Status=\"501\" /></Devices></Nexo>"},
        {75, "10.0.0.10: GetSystemDateAndTime - SOAP 1.2 fault: SOAP-ENV:Sender [no subcode]; \"Validation\""}},
       "not an ONVIF service",
       "log 75: 10.0.0.10: GetSystemDateAndTime - SOAP 1.2 fault: SOAP-ENV:Sender [no subcode]; \"Validation\""},
      {"no profile",
       "10.0.0.11",
       {{50, "10.0.0.11 profile 0 does not exist"}},
       "no profile",
       "log 50: 10.0.0.11 profile 0 does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new summary for each row keeps the reason found in one from showing in the next.
    CameraSummary summary;
    summary.Document(device + c.address +
                     "\" Port=\"80\" OEM=\"\" Name=\"\"><Video Inputs=\"0\"/></Device></Devices></Nexo>");
    for (const auto& [level, text] : c.lines) {
      if (level == 0) {
        summary.Event(text);
      } else {
        summary.LogLine(level, text);
      }
    }
    // Knowing a reason does not settle the summary yet, since the connection attempt may still go
    // on; the retry line below is what ends it.
    EXPECT_FALSE(summary.Settled(Clock::time_point{}));
    summary.LogLine(75, c.address + ": Retrying device connection in 300 seconds");
    EXPECT_EQ(summary.Settled(Clock::time_point{}), true) << "a camera waiting to connect again ends the wait";
    EXPECT_FALSE(summary.AnyFrames());
    const std::string text = summary.Text(Clock::time_point{});
    // The newline belongs to the searched text, so a reason with anything added after it does not
    // match.
    EXPECT_NE(text.find("summary: device 3 at " + c.address + ":80: not connected: " + c.reason + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("summary:   because of: " + c.because + "\n"), std::string::npos) << text;
  }
}

// Lines name a camera by its address alone, so with two cameras behind one address only their status
// events tell them apart.
TEST(StandinSummary, CamerasBehindOneAddressAreToldApartByTheirStatus) {
  CameraSummary summary;
  summary.Document(
      "<Nexo><Devices ID=\"1703936\"><Device Number=\"1\" ipAddress=\"127.0.0.1\" Port=\"81\"/><Device Number=\"2\" "
      "ipAddress=\"127.0.0.1\" Port=\"82\"/></Devices></Nexo>");
  // This line fits both cameras, so it must not give either of them a reason: device 1 stays at
  // "not connected yet" below.
  summary.LogLine(75, "127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - Failed to Connect");
  // The event carries the device number, so the refusal goes to device 2 alone.
  summary.Event("<Nexo><Devices ID=\"1703936\"><Device Number=\"2\" Status=\"401\" /></Devices></Nexo>");
  const std::string text = summary.Text(Clock::time_point{});
  EXPECT_NE(text.find("summary: device 1 at 127.0.0.1:81: not connected yet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("summary: device 2 at 127.0.0.1:82: not connected: credentials refused\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessera::standin
