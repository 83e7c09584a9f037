// How the stand-in host reads the plug-in's storage requests and answers them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "options.h"
#include "storage_desk.h"

namespace tessera::standin {
namespace {

constexpr const char* kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The attributes go in as raw text, which lets a row leave out the GUID or give a command that is
// not handled.
std::string Request(const std::string& attributes) {
  return "<?xml ?><Nexo><Storage ID=\"327680\"><Reservation " + attributes + "/></Storage></Nexo>";
}

TEST(StandinStorage, ReadsReservationsAndReleasesAndNothingElse) {
  struct Row {
    std::string document;
    bool request;
    StorageRequest::Command command;
    std::string reserveGB;
  };
  const Row rows[] = {
      {Request("GUID=\"" + std::string(kGuid) + "\" Command=\"4\" ReserveGB=\"7\""), true,
       StorageRequest::Command::kReserve, "7"},
      {Request("GUID=\"" + std::string(kGuid) + "\" Command=\"3\""), true, StorageRequest::Command::kRelease, ""},
      {Request("GUID=\"" + std::string(kGuid) + "\" Command=\"5\""), false, {}, ""},
      {Request("Command=\"4\" ReserveGB=\"7\""), false, {}, ""},
      {"<Nexo><Event Type=\"Motion\"/></Nexo>", false, {}, ""},
      {"<Nexo><Storage><Reservation GUID=", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Row& row : rows) {
    const auto request = ReadStorageRequest(row.document);
    // This has to stop the test on a mismatch: the lines below dereference the request on the
    // strength of it. Rows that expect no request leave the loop next, so their command and space
    // are never compared.
    ASSERT_EQ(request.has_value(), row.request) << row.document;
    if (!request) continue;
    EXPECT_EQ(request->guid, kGuid);
    EXPECT_EQ(request->command, row.command) << row.document;
    EXPECT_EQ(request->reserveGB, row.reserveGB) << row.document;
  }
}

// The two flags tell a missing folder attribute from an empty one, which the strings alone cannot
// do.
struct Answer {
  std::string guid, reserveGB, tmpDir, outDir;
  bool hasTmpDir = false, hasOutDir = false;
};

// An answer without a Reservation element gives empty strings and both flags false.
Answer ReadAnswer(const std::string& text) {
  tinyxml2::XMLDocument xml;
  EXPECT_EQ(xml.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
  const auto* reservation =
      xml.FirstChildElement("Nexo")->FirstChildElement("Storage")->FirstChildElement("Reservation");
  Answer answer;
  if (reservation == nullptr) return answer;
  // Attribute returns null for a missing name, and a std::string must not be built from null, so
  // null becomes an empty string here.
  auto text_of = [&](const char* name, bool* has = nullptr) {
    const char* value = reservation->Attribute(name);
    if (has != nullptr) *has = value != nullptr;
    return std::string(value != nullptr ? value : "");
  };
  answer.guid = text_of("GUID");
  answer.reserveGB = text_of("ReserveGB");
  answer.tmpDir = text_of("TmpDir", &answer.hasTmpDir);
  answer.outDir = text_of("OutDir", &answer.hasOutDir);
  return answer;
}

TEST(StandinStorage, GrantsTheSpaceAskedForInTheTwoFoldersOrRefusesIt) {
  const StorageRequest reserve{StorageRequest::Command::kReserve, kGuid, "7"};

  const auto granted = AnswerStorageRequest(reserve, {"/srv/vault", false});
  ASSERT_TRUE(granted);
  const Answer grant = ReadAnswer(*granted);
  EXPECT_EQ(grant.guid, kGuid);
  EXPECT_EQ(grant.reserveGB, "7");
  EXPECT_EQ(grant.tmpDir, "/srv/vault/tmp");
  EXPECT_EQ(grant.outDir, "/srv/vault/out");

  const auto refused = AnswerStorageRequest(reserve, {"", true});
  ASSERT_TRUE(refused);
  const Answer refusal = ReadAnswer(*refused);
  EXPECT_EQ(refusal.guid, kGuid);
  EXPECT_EQ(refusal.reserveGB, "0");
  // A refusal leaves the folder attributes out altogether; an empty TmpDir or OutDir would fail
  // here.
  EXPECT_FALSE(refusal.hasTmpDir);
  EXPECT_FALSE(refusal.hasOutDir);

  // Refusing wins over a folder; a release and a host without either option answer nothing.
  EXPECT_EQ(ReadAnswer(*AnswerStorageRequest(reserve, {"/srv/vault", true})).reserveGB, "0");
  EXPECT_FALSE(AnswerStorageRequest(reserve, {}));
  EXPECT_FALSE(AnswerStorageRequest({StorageRequest::Command::kRelease, kGuid, ""}, {"/srv/vault", false}));
}

TEST(StandinStorage, TheDeskLendsEachAnswerFromItsOwnThreadAndNothingAfterStop) {
  std::mutex mutex;
  std::condition_variable lent;
  std::vector<std::string> answers;
  std::vector<std::thread::id> threads;
  // The callback captures the mutex, the condition variable and both vectors by reference. They
  // are declared before the desk, so they outlive it when the test returns early.
  StorageDesk desk({"/srv/vault", false}, [&](std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
    threads.push_back(std::this_thread::get_id());
    lent.notify_all();
  });
  const StorageRequest first{StorageRequest::Command::kReserve, kGuid, "3"};
  const StorageRequest second{StorageRequest::Command::kReserve, "9b2e6c1a-0000-4000-8000-000000000001", "4"};
  EXPECT_TRUE(desk.Take(first));
  EXPECT_TRUE(desk.Take(second));
  EXPECT_FALSE(desk.Take({StorageRequest::Command::kRelease, kGuid, ""}));
  {
    // The predicate also covers answers lent before the wait begins, and the five seconds keep a
    // lost answer from hanging the test.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(lent.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() == 2; }));
  }
  // The checks below read both vectors without the mutex, so they rely on no callback running once
  // Stop has returned.
  desk.Stop();
  EXPECT_FALSE(desk.Take(first));
  // Still two: neither the release nor the request taken after Stop has added an answer.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(ReadAnswer(answers[0]).guid, kGuid);
  EXPECT_EQ(ReadAnswer(answers[1]).reserveGB, "4");
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(StandinStorage, TheCommandLineSetsThePolicy) {
  const char* grant[] = {"tessera-host", "--storage", "/srv/vault"};
  const auto granted = ParseOptions(3, grant);
  ASSERT_TRUE(std::holds_alternative<HostOptions>(granted));
  EXPECT_EQ(std::get<HostOptions>(granted).storage.root, "/srv/vault");
  EXPECT_FALSE(std::get<HostOptions>(granted).storage.refuse);

  const char* refuse[] = {"tessera-host", "--storage-refuse"};
  const auto refused = ParseOptions(2, refuse);
  ASSERT_TRUE(std::holds_alternative<HostOptions>(refused));
  EXPECT_TRUE(std::get<HostOptions>(refused).storage.refuse);

  const char* neither[] = {"tessera-host"};
  // std::get throws if ParseOptions returned an error, so this also checks that a command line
  // without storage options is accepted.
  EXPECT_FALSE(AnswerStorageRequest({StorageRequest::Command::kReserve, kGuid, "1"},
                                    std::get<HostOptions>(ParseOptions(1, neither)).storage))
      << "without either option reservations go unanswered";

  // An empty folder is an error, as is a missing one; neither falls back to leaving reservations
  // unanswered.
  const char* empty[] = {"tessera-host", "--storage", ""};
  EXPECT_TRUE(std::holds_alternative<OptionsError>(ParseOptions(3, empty)));
  const char* missing[] = {"tessera-host", "--storage"};
  EXPECT_TRUE(std::holds_alternative<OptionsError>(ParseOptions(2, missing)));
}

}  // namespace
}  // namespace tessera::standin
