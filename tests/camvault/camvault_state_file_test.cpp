/*
 * Checks how disconnect records and retrieve operations survive a trip through an XML file with a
 * fixed name in the working directory. Save writes both lists and the tests compare the text byte
 * for byte; Load fills containers passed in by the caller and throws on an invalid value. The
 * fixture moves into a scratch folder before each test and back afterwards, so Write, Text and the
 * tested object all meet at the same relative path.
 */
#include "camvault/camvault_state_file.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "camvault/camvault_doubles.h"
#include "camvault/ps_test_files.h"

namespace {

using ipcam::CCamVaultStateFile;
using ipcam::DisconnectRecords;
using ipcam::ERetrieveState;
using ipcam::RetrieveQueue;
using ipcam::SDisconnectRecord;
using ipcam::SRetrieveOperation;

// Appears in the XML in decimal: 0x1a0000 is 1703936.
constexpr uint32_t kPluginId = 0x1a0000;
// Nanoseconds in a second: memory holds times in nanoseconds, the file in seconds.
constexpr int64_t kSecond = 1'000'000'000;

// The file lies in the working directory: each test works in a folder of its own.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has already left the folder by then.
  void TearDown() override { std::filesystem::current_path(previous_); }
  // The temporary stream is closed at the end of the statement, so a Load that follows reads the
  // complete text.
  static void Write(const std::string& text) { std::ofstream("camvault_tessera.xml") << text; }
  static std::string Text() {
    std::ifstream in("camvault_tessera.xml");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Builds an operation as it might look in mid-retry. State, reservationHeld and outDir are set
  // to values other than those expected after Load, so the round trip shows that they are not
  // carried over.
  static std::shared_ptr<SRetrieveOperation> Operation(uint32_t device, uint8_t last, int64_t start, int64_t end,
                                                       int attempts) {
    auto operation = std::make_shared<SRetrieveOperation>();
    operation->device = device;
    operation->guid.data[0] = 0xAB;
    operation->guid.data[15] = last;
    operation->gapStart = start;
    operation->gapEnd = end;
    operation->attempts = attempts;
    operation->state = ERetrieveState::RetryWait;
    operation->reservationHeld = true;
    operation->outDir = "/out";
    return operation;
  }

  std::filesystem::path previous_;
  tessera::testing::ScratchFolder dir_;
  tessera::testing::FakePlugIn plugIn_;
  // Built from plugIn_, which must stay declared above it because members are initialised in
  // declaration order.
  CCamVaultStateFile file_{plugIn_};
};

TEST_F(StateFile, EmptyStateIsADeclarationAndAnEmptyRoot) {
  DisconnectRecords records;
  file_.Save(records, {});
  EXPECT_EQ(Text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Nexo/>\n");
}

TEST_F(StateFile, RecordsAreSortedAndGroupedAndTimesKeepWholeSeconds) {
  // Device 7 comes first, which exercises the sort, and its time is one nanosecond short of the
  // next second: it must be written as 1700000000, cut and not rounded.
  DisconnectRecords records = {{1'700'000'000 * kSecond + 999'999'999, {0, 7, kPluginId}},
                               {1'700'000'100 * kSecond, {0, 3, kPluginId}}};
  RetrieveQueue queue = {Operation(3, 0x01, 1'700'000'000 * kSecond + 5, 1'700'001'000 * kSecond, 1),
                         Operation(7, 0x02, 1'600'000'000 * kSecond, 1'600'000'300 * kSecond, 0)};
  file_.Save(records, queue);
  EXPECT_EQ(records[0].key.device, 3u) << "sorted in place";
  EXPECT_EQ(Text(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Nexo>\n"
            "    <Devices ID=\"1703936\">\n"
            "        <Device Number=\"3\" DisconnectTime=\"1700000100\"/>\n"
            "        <Device Number=\"7\" DisconnectTime=\"1700000000\"/>\n"
            "    </Devices>\n"
            "    <Operations>\n"
            "        <Operation Devices=\"1703936\" Device=\"3\" GUID=\"ab000000-0000-0000-0000-000000000001\" "
            "StartTime=\"1700000000\" EndTime=\"1700001000\" Attempts=\"1\"/>\n"
            "        <Operation Devices=\"1703936\" Device=\"7\" GUID=\"ab000000-0000-0000-0000-000000000002\" "
            "StartTime=\"1600000000\" EndTime=\"1600000300\" Attempts=\"0\"/>\n"
            "    </Operations>\n"
            "</Nexo>\n");

  DisconnectRecords loadedRecords;
  RetrieveQueue loaded;
  // Load gets empty containers, so what is compared below comes from the file alone.
  file_.Load(loadedRecords, loaded);
  ASSERT_EQ(loadedRecords.size(), 2u);
  EXPECT_EQ(loadedRecords[0].key.device, 3u);
  EXPECT_EQ(loadedRecords[1].time, 1'700'000'000 * kSecond) << "the fraction is gone";
  EXPECT_EQ(loadedRecords[1].key.pluginId, kPluginId);
  ASSERT_EQ(loaded.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded[i]->guid, queue[i]->guid);
    EXPECT_EQ(loaded[i]->device, queue[i]->device);
    // Dividing and multiplying back drops the 5 ns added to the first start; the ends are whole
    // seconds already and compare directly.
    EXPECT_EQ(loaded[i]->gapStart, queue[i]->gapStart / kSecond * kSecond);
    EXPECT_EQ(loaded[i]->gapEnd, queue[i]->gapEnd);
    EXPECT_EQ(loaded[i]->attempts, queue[i]->attempts);
    EXPECT_EQ(loaded[i]->state, ERetrieveState::Queued);
    EXPECT_FALSE(loaded[i]->reservationHeld);
    EXPECT_TRUE(loaded[i]->outDir.empty());
  }
}

TEST_F(StateFile, LoadStopsAtTheFirstInvalidValueKeepingWhatCameBefore) {
  // A valid record that marks how far Load got: where it precedes a bad one it must be counted.
  const std::string good = "<Device Number=\"2\" DisconnectTime=\"1700000000\"/>";
  // Valid with no Attempts, so that attribute may be absent, and with an upper-case GUID, which is
  // accepted as well as the lower-case one Save writes.
  const std::string op = "GUID=\"AB000000-0000-0000-0000-0000000000FF\" Device=\"2\" StartTime=\"10\" EndTime=\"20\"";
  // An empty error means that Load returns normally. The counts tell a skipped element from a
  // stop: an Operation with no attributes is passed over and the valid one after it is loaded,
  // while one with times but no GUID ends the load, so the valid one behind it is not counted. A
  // bad disconnect time likewise keeps the Operations section from being read.
  const struct {
    const char* name;
    std::string document;
    std::size_t records, operations;
    std::string error;
  } cases[] = {
      {"root not Nexo", "<Other><Devices ID=\"1\">" + good + "</Devices></Other>", 0, 0, ""},
      {"no plug-in id", "<Nexo><Devices>" + good + "</Devices></Nexo>", 0, 0, "invalid or missing plug-in id"},
      {"device number 0",
       "<Nexo><Devices ID=\"1\">" + good + "<Device Number=\"0\" DisconnectTime=\"5\"/></Devices></Nexo>", 1, 0,
       "invalid or missing device number"},
      {"disconnect time 0",
       "<Nexo><Devices ID=\"1\">" + good +
           "<Device Number=\"4\" DisconnectTime=\"0\"/></Devices>"
           "<Operations><Operation " +
           op + "/></Operations></Nexo>",
       1, 0, "invalid or missing disconnect time"},
      {"operation without anything", "<Nexo><Operations><Operation/><Operation " + op + "/></Operations></Nexo>", 0, 1,
       ""},
      {"operation without GUID",
       "<Nexo><Operations><Operation " + op +
           "/><Operation StartTime=\"1\" EndTime=\"2\" Attempts=\"0\"/>"
           "<Operation " +
           op + "/></Operations></Nexo>",
       0, 1, "invalid or missing operation GUID"},
      {"GUID not a UUID",
       "<Nexo><Operations><Operation GUID=\"xyz\" Device=\"2\" StartTime=\"1\" EndTime=\"2\"/></Operations></Nexo>", 0,
       0, "invalid or missing operation GUID"},
      {"operation without device",
       "<Nexo><Operations><Operation GUID=\"ab000000-0000-0000-0000-000000000001\" StartTime=\"1\" EndTime=\"2\"/>"
       "</Operations></Nexo>",
       0, 0, "invalid or missing operation device"},
      {"operation without end",
       "<Nexo><Operations><Operation GUID=\"ab000000-0000-0000-0000-000000000001\" Device=\"2\" StartTime=\"1\"/>"
       "</Operations></Nexo>",
       0, 0, "invalid or missing operation gap"},
      // A time is whole seconds in 32 unsigned bits at most (a replay's time stamps end there), and a gap
      // ends no earlier than it starts: anything else would overflow the nanosecond sums downstream.
      {"last disconnect time a replay can name",
       "<Nexo><Devices ID=\"1\">" + good + "<Device Number=\"4\" DisconnectTime=\"4294967295\"/></Devices></Nexo>", 2,
       0, ""},
      {"disconnect time past 32 bits",
       "<Nexo><Devices ID=\"1\">" + good + "<Device Number=\"4\" DisconnectTime=\"4294967296\"/></Devices></Nexo>", 1,
       0, "invalid or missing disconnect time"},
      {"disconnect time at the end of 64-bit nanoseconds",
       "<Nexo><Devices ID=\"1\">" + good + "<Device Number=\"4\" DisconnectTime=\"9223372036\"/></Devices></Nexo>", 1,
       0, "invalid or missing disconnect time"},
      {"gap at the end of 64-bit nanoseconds",
       "<Nexo><Operations><Operation " + op +
           "/><Operation GUID=\"ab000000-0000-0000-0000-000000000001\" Device=\"2\" StartTime=\"9223372036\" "
           "EndTime=\"9223372036\"/><Operation " +
           op + "/></Operations></Nexo>",
       0, 1, "invalid or missing operation gap"},
      {"gap ending before its start",
       "<Nexo><Operations><Operation " + op +
           "/><Operation GUID=\"ab000000-0000-0000-0000-000000000001\" Device=\"2\" StartTime=\"20\" "
           "EndTime=\"19\"/></Operations></Nexo>",
       0, 1, "invalid or missing operation gap"},
      {"empty gap up to the last second",
       "<Nexo><Operations><Operation GUID=\"ab000000-0000-0000-0000-000000000001\" Device=\"2\" "
       "StartTime=\"4294967295\" EndTime=\"4294967295\"/></Operations></Nexo>",
       0, 1, ""},
      {"not XML", "<Nexo", 0, 0, "error opening or parsing camvault_tessera.xml"},
  };
  for (const auto& c : cases) {
    Write(c.document);
    // New containers for each case, as Load fills them before it throws and the counts below must
    // belong to this document.
    DisconnectRecords records;
    RetrieveQueue queue;
    std::string error;
    // Only invalid_argument is caught here; another exception type would fail the test.
    try {
      file_.Load(records, queue);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(records.size(), c.records) << c.name;
    EXPECT_EQ(queue.size(), c.operations) << c.name;
  }
  std::filesystem::remove("camvault_tessera.xml");
  DisconnectRecords records;
  RetrieveQueue queue;
  EXPECT_THROW(file_.Load(records, queue), std::invalid_argument) << "missing file";
}

TEST_F(StateFile, AFailedWriteIsReported) {
  // A directory under the file's name cannot be opened for writing, whatever the user's rights, so
  // Save has to fail.
  std::filesystem::create_directory("camvault_tessera.xml");
  DisconnectRecords records;
  EXPECT_THROW(file_.Save(records, {}), std::runtime_error);
}

}  // namespace
