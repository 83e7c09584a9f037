// Recording pieces written as a replay delivers them: 1080p-sized H.264 frames at 25 a second (a 60 KB key
// frame every 25, 15 KB otherwise) through the program-stream writer into a folder of its own. Prints the
// frames per second and the read and write system calls per frame (from /proc/self/io).
// Usage: tessera-ps-writer-bench [--frames N] [--folder DIR]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camvault/ps_file_writer.h"

namespace {

// Read and write calls of this process so far.
long long IoCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0, calls = 0;
  while (io >> key >> value) {
    if (key == "syscr:" || key == "syscw:") calls += value;
  }
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 20'000;
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  const std::filesystem::path path = folder / ("ps-writer-bench-" + std::to_string(::getpid()) + ".ps");
  std::vector<PsStreamDescription> slots(32);
  slots[0].streamType = 0x85;
  slots[0].streamId = 0xE0;
  slots[0].width16 = 1920 / 16;
  slots[0].height16 = 1088 / 16;
  const std::vector<uint8_t> key(60'000, 0x65), other(15'000, 0x41);

  PsFileWriter writer;
  if (writer.Open(path.string(), PsProgramDescription{}, slots) != 0) {
    std::fprintf(stderr, "ps writer bench: cannot create %s\n", path.c_str());
    return 1;
  }
  const long long callsBefore = IoCalls();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    const int ms = i * 40;
    PsFrame frame;
    frame.year = 2026;
    frame.month = 1;
    frame.day = 1;
    frame.hour = static_cast<uint8_t>(ms / 3'600'000 % 24);
    frame.minute = static_cast<uint8_t>(ms / 60'000 % 60);
    frame.second = static_cast<uint8_t>(ms / 1000 % 60);
    frame.millisecond = static_cast<uint16_t>(ms % 1000);
    const bool isKey = i % 25 == 0;
    frame.frameType = isKey ? 1 : 0;
    frame.payload = isKey ? key.data() : other.data();
    frame.payloadSize = static_cast<uint32_t>(isKey ? key.size() : other.size());
    if (writer.WriteFrame(frame) != 0) {
      std::fprintf(stderr, "ps writer bench: frame %d failed\n", i);
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long calls = IoCalls() - callsBefore;
  writer.Close();
  const auto bytes = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "i");
  std::printf("%-44s %9d %9.0f %12.1f %12.2f\n", "program-stream writer, 1080p H.264 frames", frames, frames / seconds,
              bytes / seconds / 1e6, static_cast<double>(calls) / frames);
  return 0;
}
