#include <gtest/gtest.h>

#include <tinyxml.h>

#include "test_instance.h"

namespace tessera::testing {
namespace {

class OptionInstance : public TestInstance {
 public:
  int GetDefaultHttpConfigOption() override { return option; }
  int option = -1;
};

TEST(AddHttpConfigOptions, ListsThePreferredOptionFirstThenTheOthers) {
  const struct {
    int option;
    const char* list;
  } cases[] = {{3, "3,1,2,4"}, {1, "1,2,3,4"}, {4, "4,1,2,3"}, {7, "7,1,2,3,4"}, {0, nullptr}, {-1, nullptr}};
  for (const auto& c : cases) {
    OptionInstance instance;
    instance.option = c.option;
    TiXmlElement element("Devices");
    instance.AddHttpConfigOptions(element);
    if (c.list == nullptr) {
      EXPECT_EQ(element.Attribute("HttpConfigOptions"), nullptr) << c.option;
    } else {
      EXPECT_STREQ(element.Attribute("HttpConfigOptions"), c.list) << c.option;
    }
  }
}

}  // namespace
}  // namespace tessera::testing
