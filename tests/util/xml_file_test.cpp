#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <tinyxml.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/xml_file_registry.h"
#include "util/xml_file_tinyxml.h"
#include "util/xml_file_tinyxml2.h"
#include "xml_test_files.h"

// The save's rename, overridable by one test: it removes the side file just before renaming, as if it
// had vanished between the write and the rename.
namespace {
std::atomic<bool> dropSideFileBeforeRename{false};
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (dropSideFileBeforeRename.exchange(false)) unlink(from);
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace tessera::util {
namespace {

using testing::Exists;
using testing::Parsed;
using testing::Printed;
using testing::ReadText;
using testing::ScratchDirectory;
using testing::WriteText;

const char* kOld = "<?xml version=\"1.0\" ?><Config ID=\"1703936\"><Device Number=\"1\" ipAddress=\"10.0.0.1\" /></Config>";
const char* kNew =
    "<?xml version=\"1.0\" ?><Config ID=\"1703936\"><Device Number=\"1\" ipAddress=\"10.0.0.2\" />"
    "<Device Number=\"2\" ipAddress=\"10.0.0.3\" /></Config>";

struct Logged {
  std::vector<std::string> lines;
  XmlFileLog Function() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(LoadXmlWithRecovery, PrefersACompleteSideFile) {
  const std::string oldText = Printed(Parsed(kOld));
  const std::string newText = Printed(Parsed(kNew));
  const struct {
    const char* what;
    std::optional<std::string> file, pending;
    bool loaded;
    std::string content;                        // of the loaded document
    std::optional<std::string> fileAfter, pendingAfter;
  } cases[] = {
      {"file only", oldText, std::nullopt, true, oldText, oldText, std::nullopt},
      {"complete side file", oldText, newText, true, newText, newText, std::nullopt},
      {"side file only", std::nullopt, newText, true, newText, newText, std::nullopt},
      {"malformed side file", oldText, "<Config><Dev", true, oldText, oldText, "<Config><Dev"},
      {"empty side file", oldText, "", true, oldText, oldText, ""},
      {"neither", std::nullopt, std::nullopt, false, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    const std::string file = dir.File("tessera.xml");
    if (c.file) WriteText(file, *c.file);
    if (c.pending) WriteText(file + ".pending", *c.pending);

    TiXmlDocument document;
    EXPECT_EQ(LoadXmlWithRecovery(document, file.c_str()), c.loaded) << c.what;
    if (c.loaded) {
      EXPECT_EQ(Printed(document), c.content) << c.what;
    }
    EXPECT_EQ(ReadText(file), c.fileAfter) << c.what;
    EXPECT_EQ(ReadText(file + ".pending"), c.pendingAfter) << c.what;
  }
}

TEST(LoadXmlWithRecovery, NeverTakesASideFileCutShort) {
  // Whatever moment a crash interrupted the write at, the side file is either the whole new document or
  // loses to the file. The library itself accepts the cuts that end inside the XML declaration.
  const std::string oldText = Printed(Parsed(kOld));
  const std::string newText = Printed(Parsed(kNew));
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  for (std::size_t cut = 0; cut < newText.size() - 1; ++cut) {
    WriteText(file, oldText);
    WriteText(file + ".pending", newText.substr(0, cut));
    TiXmlDocument document;
    ASSERT_TRUE(LoadXmlWithRecovery(document, file.c_str())) << cut;
    EXPECT_EQ(Printed(document), oldText) << "cut at " << cut;
    EXPECT_TRUE(Exists(file + ".pending")) << cut;

    tinyxml2::XMLDocument document2;
    ASSERT_EQ(LoadXmlWithRecovery(document2, file.c_str()), tinyxml2::XML_SUCCESS) << cut;
    EXPECT_STREQ(document2.RootElement()->FirstChildElement("Device")->Attribute("ipAddress"), "10.0.0.1") << cut;
  }
}

TEST(LoadXmlWithRecovery, RefusesFilesTheParserCannotReadSafely) {
  // A file cut inside a multi-byte character made the parser read past its buffer; a deeply nested one
  // exhausts the stack. Each is refused with its reason, and a good side file still wins over it.
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"cut inside a character", "<Nexo><Devices Name=\"Caf\xc3", "Not UTF-8 at byte "},
      {"a Latin-1 byte", "<Nexo><Device Name=\"Caf\xe9\"/></Nexo>", "Not UTF-8 at byte "},
      {"nested past the limit", std::string(300, '\0'), "Elements nested deeper than 256 levels"},
  };
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  for (const auto& c : cases) {
    std::string text = c.text;
    if (text.front() == '\0') {
      text.clear();
      for (int level = 0; level < 300; ++level) text += "<a>";
    }
    WriteText(file, text);
    std::vector<std::string> lines;
    TiXmlDocument document;
    EXPECT_FALSE(LoadXmlWithRecovery(document, file.c_str(), [&](const std::string& line) { lines.push_back(line); }))
        << c.name;
    EXPECT_TRUE(document.Error()) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.name << ": " << lines[0];

    WriteText(file + ".pending", Printed(Parsed(kNew)));
    TiXmlDocument recovered;
    EXPECT_TRUE(LoadXmlWithRecovery(recovered, file.c_str())) << c.name;
    EXPECT_EQ(Printed(recovered), Printed(Parsed(kNew))) << c.name;
  }
}

TEST(SaveXmlSafely, ReplacesTheFileWithoutASideFileLeft) {
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  WriteText(file, "old content");
  TiXmlDocument document = Parsed(kNew);
  Logged log;
  ASSERT_TRUE(SaveXmlSafely(document, file.c_str(), log.Function()));
  EXPECT_EQ(ReadText(file), Printed(document));
  EXPECT_FALSE(Exists(file + ".pending"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(TinyXmlFileRegistry().Holds(file));

  TiXmlDocument loaded;
  ASSERT_TRUE(LoadXmlWithRecovery(loaded, file.c_str()));
  EXPECT_EQ(Printed(loaded), Printed(document));
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(SaveXmlUnlessUnchanged, WritesOnlyWhatTheFileDoesNotHoldAlready) {
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  TiXmlDocument oldDocument = Parsed(kOld);
  TiXmlDocument newDocument = Parsed(kNew);
  SavedXmlFile last;

  ASSERT_TRUE(SaveXmlUnlessUnchanged(oldDocument, file.c_str(), last));
  EXPECT_EQ(ReadText(file), Printed(oldDocument));
  // Every write renames a fresh side file over the file, so an untouched inode means no write.
  const ino_t first = InodeOf(file);
  ASSERT_TRUE(SaveXmlUnlessUnchanged(oldDocument, file.c_str(), last));
  EXPECT_EQ(InodeOf(file), first);
  EXPECT_FALSE(Exists(file + ".pending"));

  ASSERT_TRUE(SaveXmlUnlessUnchanged(newDocument, file.c_str(), last));
  EXPECT_EQ(ReadText(file), Printed(newDocument));
  EXPECT_NE(InodeOf(file), first);

  // The file changed behind the saver's back, or is gone: the same document is written again.
  WriteText(file, "edited");
  ASSERT_TRUE(SaveXmlUnlessUnchanged(newDocument, file.c_str(), last));
  EXPECT_EQ(ReadText(file), Printed(newDocument));
  std::filesystem::remove(file);
  ASSERT_TRUE(SaveXmlUnlessUnchanged(newDocument, file.c_str(), last));
  EXPECT_EQ(ReadText(file), Printed(newDocument));

  // Another name is another file.
  const std::string other = dir.File("other.xml");
  ASSERT_TRUE(SaveXmlUnlessUnchanged(newDocument, other.c_str(), last));
  EXPECT_EQ(ReadText(other), Printed(newDocument));
}

TEST(SaveXmlSafely, FailuresLeaveTheFileAndReportTheFirstError) {
  const std::string oldText = "old content";
  struct Case {
    const char* what;
    void (*arrange)(const std::string& file);
    std::string message;
    bool sideFileKept;
  };
  const Case cases[] = {
      // A directory in the side file's place: it cannot be created (and the directory stays).
      {"side file cannot be created",
       [](const std::string& file) { std::filesystem::create_directory(file + ".pending"); },
       std::string("create error 21 - ") + std::strerror(EISDIR), true},
      // A directory in the file's place: the complete side file stays for the next load.
      {"rename fails",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file + "/occupied");
       },
       std::string("Failed to rename .xml.pending to .xml file 21 - ") + std::strerror(EISDIR), true},
      {"side file vanished before the rename", [](const std::string&) { dropSideFileBeforeRename = true; },
       std::string("Failed to rename .xml.pending to .xml file 2 - ") + std::strerror(ENOENT), false},
  };
  for (const auto& c : cases) {
    for (const bool tinyXml2 : {false, true}) {
      ScratchDirectory dir;
      const std::string file = dir.File("tessera.xml");
      WriteText(file, oldText);
      c.arrange(file);
      const bool fileIsDirectory = std::filesystem::is_directory(file);

      Logged log;
      if (tinyXml2) {
        tinyxml2::XMLDocument document;
        document.Parse(kNew);
        EXPECT_EQ(SaveXmlSafely(document, file.c_str(), log.Function()), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)
            << c.what;
      } else {
        TiXmlDocument document = Parsed(kNew);
        EXPECT_FALSE(SaveXmlSafely(document, file.c_str(), log.Function())) << c.what;
        EXPECT_TRUE(document.Error()) << c.what;
        EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE) << c.what;
      }
      EXPECT_EQ(log.lines, std::vector<std::string>{c.message}) << c.what;
      if (!fileIsDirectory) {
        EXPECT_EQ(ReadText(file), oldText) << c.what;
      }
      EXPECT_EQ(Exists(file + ".pending"), c.sideFileKept) << c.what;
      EXPECT_FALSE(dropSideFileBeforeRename);
    }
  }
}

TEST(SaveXmlSafely, IntoAMissingDirectory) {
  ScratchDirectory dir;
  const std::string file = dir.File("absent/tessera.xml");
  TiXmlDocument document = Parsed(kOld);
  Logged log;
  EXPECT_FALSE(SaveXmlSafely(document, file.c_str(), log.Function()));
  EXPECT_EQ(log.lines, std::vector<std::string>{std::string("create error 2 - ") + std::strerror(ENOENT)});
  EXPECT_FALSE(Exists(file + ".pending"));
}

TEST(SaveXmlSafely, CompleteSideFileLeftByAFailedRenameIsLoadedNext) {
  ScratchDirectory dir;
  const std::string file = dir.File("tessera.xml");
  WriteText(file, Printed(Parsed(kOld)));
  TiXmlDocument document = Parsed(kNew);
  // The file is busy as a directory at the save; once it is back to a plain file, the load takes the
  // side file.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file + "/occupied");
  EXPECT_FALSE(SaveXmlSafely(document, file.c_str()));
  std::filesystem::remove_all(file);
  WriteText(file, Printed(Parsed(kOld)));

  TiXmlDocument loaded;
  ASSERT_TRUE(LoadXmlWithRecovery(loaded, file.c_str()));
  EXPECT_EQ(Printed(loaded), Printed(Parsed(kNew)));
  EXPECT_EQ(ReadText(file), Printed(Parsed(kNew)));
  EXPECT_FALSE(Exists(file + ".pending"));
}

TEST(XmlFileTinyXml2, SavesLoadsAndReportsItsOwnCodes) {
  ScratchDirectory dir;
  const std::string file = dir.File("camvault.xml");
  tinyxml2::XMLDocument missing;
  EXPECT_EQ(LoadXmlWithRecovery(missing, file.c_str()), tinyxml2::XML_ERROR_FILE_NOT_FOUND);

  tinyxml2::XMLDocument document;
  document.Parse(kNew);
  ASSERT_EQ(SaveXmlSafely(document, file.c_str()), tinyxml2::XML_SUCCESS);
  tinyxml2::XMLPrinter printer(nullptr, false);
  document.Print(&printer);
  EXPECT_EQ(ReadText(file), std::string(printer.CStr()));
  EXPECT_FALSE(Exists(file + ".pending"));

  WriteText(file + ".pending", kOld);
  tinyxml2::XMLDocument loaded;
  ASSERT_EQ(LoadXmlWithRecovery(loaded, file.c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_STREQ(loaded.RootElement()->FirstChildElement("Device")->Attribute("ipAddress"), "10.0.0.1");
  EXPECT_EQ(ReadText(file), std::string(kOld));
}

TEST(XmlFileRegistry, SameNameWaitsOtherNamesAndLibrariesDoNot) {
  XmlFileRegistry& registry = TinyXmlFileRegistry();
  const std::string name = "registry-test.xml";
  std::atomic<bool> acquired{false};
  std::thread second;
  {
    XmlFileGuard first(registry, name);
    second = std::thread([&] {
      XmlFileGuard guard(registry, name);
      acquired = true;
    });
    for (int i = 0; i < 10'000'000 && registry.Waiting() == 0; ++i) std::this_thread::yield();
    ASSERT_EQ(registry.Waiting(), 1u);
    EXPECT_FALSE(acquired);

    // Neither another name, the same name written another way, nor the other library's registry waits.
    { XmlFileGuard other(registry, "other.xml"); }
    { XmlFileGuard dotted(registry, "./" + name); }
    { XmlFileGuard otherLibrary(TinyXml2FileRegistry(), name); }
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(registry.Holds(name));
  }
  second.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(registry.Waiting(), 0u);
  EXPECT_FALSE(registry.Holds(name));
}

}  // namespace
}  // namespace tessera::util
