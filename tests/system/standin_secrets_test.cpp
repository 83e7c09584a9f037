// What the stand-in host masks before it shows a document.

#include <gtest/gtest.h>

#include "secrets.h"

namespace tessera::standin {
namespace {

// Runs MaskPasswords over short documents and compares the whole result, so a change outside a
// password value fails too. A name counts when it ends in password, in upper or lower case:
// DefaultPassword is masked, passwordHint is kept. A value runs to the same quote character that
// opened it, and empty or unclosed values come back unchanged.
TEST(MaskPasswords, HidesEveryPasswordValueAndNothingElse) {
  const struct {
    const char* document;
    const char* shown;
  } cases[] = {
      {R"(<Device Number="1" username="admin" password="s3cret" />)",
       R"(<Device Number="1" username="admin" password="***" />)"},
      {R"(<Devices DefaultUsername="" DefaultPassword="oem" />)", R"(<Devices DefaultUsername="" DefaultPassword="***" />)"},
      {R"(<D PASSWORD = 'a"b' x="1"/>)", R"(<D PASSWORD = '***' x="1"/>)"},
      {R"(<D password="" />)", R"(<D password="" />)"},
      {R"(<D passwords="keep" passwordHint="keep" />)", R"(<D passwords="keep" passwordHint="keep" />)"},
      {R"(<D password="a=b" next="c" />)", R"(<D password="***" next="c" />)"},
      {R"(<D password="never closed)", R"(<D password="never closed)"},
      {"no attributes at all", "no attributes at all"},
      {"password=", "password="},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.document), c.shown) << c.document;
}

}  // namespace
}  // namespace tessera::standin
