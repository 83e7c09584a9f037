#include "support/frame_hashes.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string_view>

#include "child_process.h"

namespace tessera::testing {

namespace {

constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::size_t kMd5Digits = 32;
constexpr char kSilenceLimitMicroseconds[] = "10000000";

bool IsMd5(std::string_view text) {
  return text.size() == kMd5Digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string FfmpegUnavailable() {
  if (access(kFfmpeg, X_OK) != 0) return std::string(kFfmpeg) + " is missing";
  return {};
}

AnnexBFile::AnnexBFile(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

void AnnexBFile::AddFrame(std::span<const uint8_t> frame) {
  out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

void AnnexBFile::AddNalUnit(std::span<const uint8_t> nalUnit) {
  AddFrame(kStartCode);
  AddFrame(nalUnit);
}

std::optional<std::vector<std::string>> DecodeFrameHashes(const std::string& path) {
  std::vector<std::string> arguments = {kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin"};
  // Elementary streams have no container to say what they are: their names do.
  const std::string format = path.ends_with(".h265")    ? "hevc"
                             : path.ends_with(".mjpeg") ? "mjpeg"
                             : path.ends_with(".m4v")   ? "m4v"
                                                        : "h264";
  if (!path.ends_with(".mkv")) arguments.insert(arguments.end(), {"-f", format});
  arguments.insert(arguments.end(), {"-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
  const auto output = camera::RunForOutput(arguments);
  if (!output) return std::nullopt;
  // Lines: "stream, dts, pts, duration, size, md5"; comments begin with '#'.
  std::vector<std::string> hashes;
  std::string_view text = *output;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t comma = line.rfind(',');
    std::string_view hash = comma == std::string_view::npos ? line : line.substr(comma + 1);
    while (!hash.empty() && hash.front() == ' ') hash.remove_prefix(1);
    if (!IsMd5(hash)) return std::nullopt;
    hashes.emplace_back(hash);
  }
  return hashes;
}

bool ReceiveWithFfmpegInto(const std::string& path, const std::string& url, const std::string& transport,
                           int frames) {
  std::vector<std::string> arguments = {kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin",
                                        "-rtsp_transport", transport, "-timeout", kSilenceLimitMicroseconds,
                                        "-i", url};
  // Datagrams that arrive while FFmpeg is busy wait in its socket's buffer: a larger one than its own 384 KiB
  // (the kernel caps it at net.core.rmem_max) keeps a loaded machine from dropping part of a picture.
  if (transport == "udp") arguments.insert(arguments.end() - 2, {"-buffer_size", "4194304"});
  // A count, not a duration: the replayed clip's frames carry no presentation times of their own.
  if (frames > 0) arguments.insert(arguments.end(), {"-frames:v", std::to_string(frames)});
  arguments.insert(arguments.end(), {"-c", "copy", "-f", "h264", "-y", path});
  return camera::RunForOutput(arguments).has_value();
}

std::optional<std::vector<std::string>> ReceiveWithFfmpeg(const std::string& url, const std::string& transport,
                                                          int frames) {
  static std::atomic<int> runs{0};
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("tessera-received-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".h264"))
                              .string();
  std::optional<std::vector<std::string>> hashes;
  if (ReceiveWithFfmpegInto(out, url, transport, frames)) hashes = DecodeFrameHashes(out);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return hashes;
}

SourceSpan MatchSourceSpan(const std::vector<std::string>& received, const std::vector<std::string>& source,
                           bool wraps) {
  SourceSpan span;
  span.count = received.size();
  if (received.empty()) {
    span.mismatch = "no picture was received";
    return span;
  }
  const auto first = std::find(source.begin(), source.end(), received.front());
  if (first == source.end()) {
    span.mismatch = "the first received picture is not in the source";
    return span;
  }
  span.start = static_cast<std::size_t>(first - source.begin());
  for (std::size_t i = 0; i < received.size(); ++i) {
    std::size_t at = span.start + i;
    if (at >= source.size()) {
      if (!wraps) {
        span.mismatch = "received " + std::to_string(received.size()) + " pictures from source picture " +
                        std::to_string(span.start) + ", past the source's " + std::to_string(source.size());
        return span;
      }
      at %= source.size();
    }
    if (received[i] != source[at]) {
      span.mismatch = "received picture " + std::to_string(i) + " is not source picture " + std::to_string(at);
      return span;
    }
  }
  span.matches = true;
  return span;
}

}  // namespace tessera::testing
