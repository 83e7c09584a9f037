#pragma once
// What a client received, checked against the clip it came from: frames are written as an Annex-B file,
// FFmpeg decodes it to one MD5 per picture (its framemd5 format), and those must be a run of the clip's own
// pictures, in order, from an I picture on.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessera::testing {

// Empty when FFmpeg can run here; otherwise what is missing.
std::string FfmpegUnavailable();

// An H.264 elementary stream on disk, for FFmpeg to decode.
class AnnexBFile {
 public:
  explicit AnnexBFile(const std::string& path);
  // A frame that already begins with a start code, written as it is.
  void AddFrame(std::span<const uint8_t> frame);
  // One NAL unit without a start code; a four-byte one is put before it.
  void AddNalUnit(std::span<const uint8_t> nalUnit);
  void Close() { out_.close(); }
  bool Good() const { return out_.good(); }

 private:
  std::ofstream out_;
};

// One MD5 (32 hexadecimal digits) per decoded picture, in output order; nullopt when FFmpeg fails. The file
// is read as Matroska when it is named *.mkv, as raw H.265 for *.h265, as JPEG images one after another for
// *.mjpeg, as MPEG-4 Visual for *.m4v, and as raw H.264 otherwise.
std::optional<std::vector<std::string>> DecodeFrameHashes(const std::string& path);

// What FFmpeg, as an RTSP client, receives from `url` over `transport` ("tcp", "udp" or "http") until the
// stream ends or `frames` frames came (0: no limit), as picture hashes; nullopt when it fails, also when
// the server falls silent for 10 s.
std::optional<std::vector<std::string>> ReceiveWithFfmpeg(const std::string& url, const std::string& transport,
                                                          int frames = 0);

// The same, keeping what came as an Annex-B file at `path`; false when FFmpeg fails.
bool ReceiveWithFfmpegInto(const std::string& path, const std::string& url, const std::string& transport,
                           int frames = 0);

struct SourceSpan {
  bool matches = false;
  std::size_t start = 0;  // index in the source of the first received picture
  std::size_t count = 0;  // pictures received
  std::string mismatch;   // why it does not match
};

// Whether `received` is source[start], source[start + 1], ... for some start; with `wraps` the source may
// start over after its last picture (a looping replay).
SourceSpan MatchSourceSpan(const std::vector<std::string>& received, const std::vector<std::string>& source,
                           bool wraps);

}  // namespace tessera::testing
