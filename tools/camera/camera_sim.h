#pragma once
// The simulated cameras: any number of ONVIF cameras on 127.0.0.1, each on its own port, answering from
// templates filled with its settings and state, served by one HTTP loop on its own thread. Tests drive
// them in-process and read back every request they received.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_events.h"
#include "camera_settings.h"
#include "camera_state.h"
#include "request_record.h"

namespace tessera::camera {

class HttpServer;
struct Reply;

class CameraSim {
 public:
  CameraSim();
  ~CameraSim();
  CameraSim(const CameraSim&) = delete;
  CameraSim& operator=(const CameraSim&) = delete;

  // Starts a camera listening; answers its index. Throws std::system_error when its port cannot be had
  // and std::runtime_error when its answer folder cannot be read.
  int AddCamera(CameraSettings settings);
  int CameraCount() const;

  uint16_t Port(int camera) const;
  std::string DeviceServiceUrl(int camera) const;

  // Changes a running camera's settings; the next request sees them.
  void Configure(int camera, const std::function<void(CameraSettings&)>& change);
  CameraState State(int camera) const;

  std::vector<RecordedRequest> Requests(int camera) const;
  void ClearRequests(int camera);
  // Called on the server's thread after each request has been answered.
  void OnRequest(std::function<void(const RecordedRequest&)> observer);

  // Raises the event on the camera: every subscription gets it, a held PullMessages at once.
  void PushEvent(int camera, const CameraEvent& event);
  // The camera's subscriptions that were not unsubscribed.
  std::size_t Subscriptions(int camera) const;
  // PullMessages requests the camera holds while it waits for an event.
  int HeldPulls(int camera) const;

  // For a test that moved the clock: held answers that are now due go out.
  void Wake();
  void Stop();

 private:
  struct Camera;

  Reply HandleRequest(int camera, uint64_t connection, const HttpRequest& request);
  Camera& At(int camera) const;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Camera>> cameras_;
  std::function<void(const RecordedRequest&)> observer_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace tessera::camera
