#pragma once
// The ground of the device tests over scripted sessions: a moved clock, a recording host, a fresh timer
// queue and a device whose every session is a ScriptedSession; `session` is the last one made, the one a
// test answers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"

namespace tessera::testing {

// One entry of a GetServices answer.
inline std::string Service(const std::string& ns, const std::string& address) {
  return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + address +
         "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
}

class ScriptedDeviceTest : public ::testing::Test {
 protected:
  ScriptedDeviceTest() {
    device.SetSessionFactory([this](const onvif::SoapSessionSetup& setup) {
      auto made = std::make_unique<ScriptedSession>();
      made->onNetworkError = setup.onNetworkError;
      made->clockOffset = setup.clockOffset;
      session = made.get();
      ++sessionsMade;
      return made;
    });
  }

  platform::ManualClock clock;
  platform::ScopedClock scopedClock{clock};
  FakeHost host;
  FreshTimerQueue timers;
  TestInstance instance;
  TesseraDevice device{1, nullptr, &instance};
  ScriptedSession* session = nullptr;
  int sessionsMade = 0;
};

}  // namespace tessera::testing
