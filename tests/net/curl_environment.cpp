// libcurl's global state for the whole test program, as the device manager sets it up in the plug-in.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
