#pragma once
// The built library before simulated cameras on 127.0.0.1: the recording host of HostTest, documents lent
// to IOCTL as a host lends them, and the cameras' operations as they answer them, waited for across the
// threads that the library's loop and the cameras run on.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"

namespace tessera::system_test {

class CameraHostTest : public HostTest {
 protected:
  struct Seen {
    std::string target;
    std::string operation;
  };

  void SetUp() override {
    HostTest::SetUp();
    sim.OnRequest([this](const tessera::camera::RecordedRequest& request) {
      const std::lock_guard lock(mutex);
      seen.push_back({request.target, request.operation});
      answered.notify_all();
    });
  }
  // The library loaded and opened, with the Read thread lent.
  void StartLibrary() {
    ASSERT_EQ(Load(), 0u);
    Entry().open();
    StartRead();
  }
  // Lends the document to IOCTL; it stays alive until the case ends.
  void Send(const std::string& text) {
    documents.push_back(std::make_unique<GuardedBytes>(text));
    calls.push_back(std::make_unique<IoctlCall>(documents.back()->data(), documents.back()->size()));
    Ioctl(*calls.back());
    ASSERT_TRUE(calls.back()->Queued());
  }
  // Waits until the cameras have answered the operation count times.
  bool WaitForCount(const std::string& operation, int count) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, kWaitLimit, [&] {
      return std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.operation == operation; }) >= count;
    });
  }
  bool WaitForOperation(const std::string& operation) { return WaitForCount(operation, 1); }

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Seen> seen;
  tessera::camera::CameraSim sim;
  std::vector<std::unique_ptr<GuardedBytes>> documents;
  std::vector<std::unique_ptr<IoctlCall>> calls;
};

}  // namespace tessera::system_test
