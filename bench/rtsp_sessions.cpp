// N RTSP sessions on one processing loop, as the plug-in runs them: each opens the same stream address,
// takes its frames through its packet handler, and counts them. Prints what was received and the CPU the
// process spent, for comparison with the bare cost of receiving the same streams' sockets.
//
//   tessera-rtsp-sessions URL SESSIONS SECONDS [udp|tcp]
//
// Output, one line: "sessions N seconds S frames F bytes B user_ms U system_ms K".

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/rtsp_command_handler.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace {

class CountingSession : public ZelvoRtspCommandHandler {
 public:
  explicit CountingSession(std::uint32_t number) : ZelvoRtspCommandHandler(number, 0, 0, nullptr) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int length, std::uint8_t, MediaCodecId, int, std::uint32_t, std::int64_t,
                    std::int64_t) override {
    ++frames;
    bytes += static_cast<std::uint64_t>(length);
  }
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}

  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};

std::int64_t Milliseconds(const timeval& time) { return std::int64_t{time.tv_sec} * 1000 + time.tv_usec / 1000; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL SESSIONS SECONDS [udp|tcp]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int count = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const bool udp = argc > 4 && std::string(argv[4]) == "udp";
  if (count <= 0 || count > 255 || seconds <= 0) {
    std::fprintf(stderr, "SESSIONS must be 1 to 255 and SECONDS positive\n");
    return 2;
  }

  std::vector<std::unique_ptr<CountingSession>> sessions;
  for (int i = 0; i < count; ++i) {
    auto session = std::make_unique<CountingSession>(static_cast<std::uint32_t>(i + 1));
    if (session->uri.Parse(url) != 0) {
      std::fprintf(stderr, "not a stream address: %s\n", url.c_str());
      return 2;
    }
    session->SetTransportType(udp ? transport::ETransportType::RtspUdp : transport::ETransportType::RtspTcp);
    session->Connect();
    sessions.push_back(std::move(session));
  }

  auto& loop = tessera::platform::GetEventLoop();
  const auto end = tessera::platform::SteadyNow() + std::chrono::seconds(seconds);
  while (tessera::platform::SteadyNow() < end) {
    loop.RunOnce(end);
    for (auto& session : sessions) {
      if (IsRtspErrorCode(session->lastError.code)) std::fprintf(stderr, "%s\n", session->lastError.text.c_str());
      session->lastError.Clear();
    }
  }

  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  for (const auto& session : sessions) {
    frames += session->frames;
    bytes += session->bytes;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("sessions %d seconds %d frames %llu bytes %llu user_ms %lld system_ms %lld\n", count, seconds,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes),
              static_cast<long long>(Milliseconds(usage.ru_utime)), static_cast<long long>(Milliseconds(usage.ru_stime)));
  return frames > 0 ? 0 : 1;
}
