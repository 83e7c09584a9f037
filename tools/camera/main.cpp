// tessera-camera: simulated ONVIF cameras on 127.0.0.1 for the demo and for trying the driver by hand.
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "camera_sim.h"
#include "program_options.h"

namespace {

// Each camera holds a listening socket and its connections; the default soft limit of 1024
// descriptors would not carry 255 cameras.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// DIR/<port>-<number>-<operation>.xml, numbered over all cameras in arrival order.
void WriteBody(const std::string& dir, const tessera::camera::RecordedRequest& request) {
  static unsigned long number = 0;
  const std::string operation = request.operation.empty() ? "unknown" : request.operation;
  const auto path = std::filesystem::path(dir) /
                    (std::to_string(request.port) + "-" + std::to_string(++number) + "-" + operation + ".xml");
  std::ofstream(path, std::ios::binary) << request.body;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessera::camera;
  std::string error;
  const auto options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tessera-camera: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  RaiseDescriptorLimit();

  // The signals are taken by sigwait below; the server's thread must not see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    MediaServerProcess media;
    CameraSettings first = options->camera;
    if (options->serveMedia) {
      std::string error;
      if (!media.Start(options->media, &error)) {
        std::fprintf(stderr, "tessera-camera: %s\n", error.c_str());
        return 1;
      }
      first.rtspPort = media.Port();
      std::printf("media at rtsp://127.0.0.1:%u\n", static_cast<unsigned>(media.Port()));
    }
    CameraSim sim;
    if (!options->bodiesDir.empty()) std::filesystem::create_directories(options->bodiesDir);
    sim.OnRequest([&options](const RecordedRequest& request) {
      std::printf("%s\n", FormatRequestLine(request).c_str());
      std::fflush(stdout);
      if (!options->bodiesDir.empty()) WriteBody(options->bodiesDir, request);
    });
    for (int i = 0; i < options->cameras; ++i) {
      CameraSettings settings = first;
      settings.port = static_cast<uint16_t>(options->camera.port + i);
      if (options->frontPort != 0) settings.advertisedPort = static_cast<uint16_t>(options->frontPort + i);
      const int camera = sim.AddCamera(settings);
      std::printf("camera %d at %s\n", camera, sim.DeviceServiceUrl(camera).c_str());
    }
    std::fflush(stdout);
    if (options->motionEverySeconds > 0) {
      // The motion script: on, off, on, ... until a signal comes.
      bool motion = false;
      const timespec every{options->motionEverySeconds, 0};
      while (sigtimedwait(&signals, nullptr, &every) < 0) {
        motion = !motion;
        for (int camera = 0; camera < sim.CameraCount(); ++camera)
          for (int source = 0; source < first.videoSources; ++source)
            sim.PushEvent(camera, CellMotionEvent(source, motion));
      }
    } else {
      int signal = 0;
      sigwait(&signals, &signal);
    }
    sim.Stop();
    media.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessera-camera: %s\n", e.what());
    return 1;
  }
  return 0;
}
