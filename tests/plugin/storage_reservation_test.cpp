#include "plugin/storage_reservation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tinyxml.h>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "host/host_recorder.h"
#include "recording_storage_answer.h"

namespace {

using tessera::testing::HostRecorder;
using tessera::testing::RecordingStorageAnswer;

TEST(ParseReservedSpace, ReadsALeadingDecimalWithinThirtyTwoBits) {
  const struct {
    const char* text;
    uint64_t space;
  } cases[] = {{"5", 5},          {"  12GB", 12},          {"4294967295", 4294967295u}, {"4294967296", 0},
               {"-1", 0},         {"", 0},                 {"GB5", 0},                  {"99999999999999999999", 0},
               {"0", 0},          {"+7", 7}};
  for (const auto& c : cases) EXPECT_EQ(ParseReservedSpace(c.text), c.space) << c.text;
}

TEST(ParseReservationGuid, AcceptsTheStandardFormsAlike) {
  const auto expected = ParseReservationGuid("0123abcd-4567-89ef-0123-456789abcdef");
  for (const char* text : {"{0123ABCD-4567-89EF-0123-456789ABCDEF}", "0123abcd456789ef0123456789abcdef",
                           "{0123abcd456789ef0123456789abcdef}"}) {
    EXPECT_EQ(ParseReservationGuid(text), expected) << text;
  }
  EXPECT_EQ(boost::uuids::to_string(expected), "0123abcd-4567-89ef-0123-456789abcdef");
}

TEST(ParseReservationGuid, RejectsEverythingElse) {
  for (const char* text : {"", "0123abcd-4567-89ef-0123-456789abcde", "0123abcd-456789ef-0123-456789abcdef",
                           "0123abcg-4567-89ef-0123-456789abcdef", "{0123abcd-4567-89ef-0123-456789abcdef"}) {
    try {
      ParseReservationGuid(text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid uuid string") << text;
    }
  }
}

std::vector<std::string> Answer(const std::string& attributes) {
  TiXmlDocument document;
  document.Parse(("<Reservation " + attributes + "/>").c_str());
  RecordingStorageAnswer answer;
  ApplyStorageAnswer(*document.RootElement(), &answer);
  return answer.calls;
}

TEST(ApplyStorageAnswer, GrantsOnlySpaceWithBothDirectories) {
  const std::string guid = "GUID=\"00000000-0000-0000-0000-00000000002a\" ";
  const std::string failed = "failed 00000000-0000-0000-0000-00000000002a";
  const struct {
    std::string attributes;
    std::vector<std::string> calls;
  } cases[] = {
      {guid + "ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"/o\"", {"granted 00000000-0000-0000-0000-00000000002a /t /o"}},
      {guid + "ReserveGB=\"0\" TmpDir=\"/t\" OutDir=\"/o\"", {failed}},
      {guid + "ReserveGB=\"5\" TmpDir=\"/t\"", {failed}},
      {guid + "ReserveGB=\"5\" OutDir=\"/o\"", {failed}},
      {guid + "ReserveGB=\"5\" TmpDir=\"\" OutDir=\"/o\"", {failed}},
      {guid + "ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"\"", {failed}},
      {guid + "ReserveGB=\"4294967296\" TmpDir=\"/t\" OutDir=\"/o\"", {failed}},
      {guid + "TmpDir=\"/t\" OutDir=\"/o\"", {}},
      {"ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"/o\"", {}},
  };
  HostRecorder host;
  for (const auto& c : cases) EXPECT_EQ(Answer(c.attributes), c.calls) << c.attributes;
}

TEST(ApplyStorageAnswer, LogsTheAnswerAndStopsAtAMalformedGuid) {
  HostRecorder host;
  EXPECT_THROW(Answer("GUID=\"42\" ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"/o\""), std::runtime_error);
  EXPECT_EQ(host.LinesWith("CamVault"), std::vector<std::string>{"CamVault - Storage reservation GUID 42 space 5"});
  EXPECT_EQ(host.LogLines().at(0).Level(), 0);

  host.Clear();
  Answer("ReserveGB=\"5\"");
  EXPECT_TRUE(host.LogLines().empty());
}

}  // namespace
