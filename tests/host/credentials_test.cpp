/*
 * Checks that a device password is usable in clear in memory while saved XML holds it just in
 * encrypted, Base64 form. Encryption and decryption travel as messages to a FakeHost, and counting
 * those messages shows when work is done and when it is skipped. Swapping the host's crypto
 * callback makes it refuse or recover in mid-test. A failed encryption leaves the password
 * pending, and a later SetPassword or WriteXml tries again; a failed decryption leaves nothing
 * pending. The last two tests cover the plain value type and the function wrapper without a host.
 */
#include "host/credentials.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/fake_host.h"
#include "host/host_crypto.h"
#include "util/base64.h"

namespace tessera::host {
namespace {

using testing::FakeHost;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the attributes, so a comparison of two lists checks their order as well as
// their names and values.
Attributes AttributesOf(const TiXmlElement& element) {
  Attributes out;
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    out.emplace_back(a->Name(), a->Value());
  }
  return out;
}

// The stored form of a password, from the fake host's cipher and the standard Base64 alphabet.
std::string StoredFormOf(const std::string& password) {
  // The marker goes in front of the password before the cipher is applied. Decryption looks for it
  // to tell a real result from garbage.
  return util::Base64EncodeToString(FakeHost::Cipher(std::string(kEncryptionMarker) + password));
}

class DeviceCredentialsTest : public ::testing::Test {
 protected:
  // Every object gets its own Cryptographer, so two of them share nothing but the host. A password
  // restored in a second object must have come from the XML.
  DeviceCredentials MakeCredentials() {
    return DeviceCredentials(std::make_shared<ipcam::Cryptographer>(ipPlugin::Encrypt, ipPlugin::Decrypt),
                             kStoredPasswordTag);
  }
  // Counts encryptions and decryptions alike, including refused ones, since the last host.Clear().
  std::size_t CryptoRequests() const { return host.OfClass(kClassCrypto).size(); }
  void HostRefusesCrypto() {
    // A negative answer stands for a host that cannot do the operation; zero means it was done.
    host.onCrypto = [](HostMessage&) { return -1; };
  }
  void HostServesCrypto() {
    host.onCrypto = [](HostMessage& m) { return FakeHost::Transform(m); };
  }

  FakeHost host;
};

TEST_F(DeviceCredentialsTest, ClearPasswordFromTheHostIsSavedOnlyInStoredForm) {
  TiXmlElement fromHost("Device");
  fromHost.SetAttribute("username", "admin");
  fromHost.SetAttribute("password", "s3cret!");
  DeviceCredentials credentials = MakeCredentials();
  // There is no encrypt attribute, so the password is taken as clear text and encrypted at once.
  // That is the single request counted below.
  credentials.ReadXml(fromHost);

  EXPECT_EQ(credentials.User(), "admin");
  EXPECT_EQ(credentials.Password(), "s3cret!");
  EXPECT_EQ(credentials.Stored(), StoredFormOf("s3cret!"));
  EXPECT_EQ(CryptoRequests(), 1u);

  // The sent copy carries the clear password; the saved copy replaces it.
  TiXmlElement saved("Device");
  saved.SetAttribute("username", "admin");
  saved.SetAttribute("password", "s3cret!");
  credentials.WriteXml(saved);
  // The password is replaced in place and keeps its position, while encrypt is new and therefore
  // comes last.
  EXPECT_EQ(AttributesOf(saved), (Attributes{{"username", "admin"},
                                             {"password", StoredFormOf("s3cret!")},
                                             {"encrypt", "CED2203"}}));
}

TEST_F(DeviceCredentialsTest, SavedElementRestoresThePassword) {
  DeviceCredentials original = MakeCredentials();
  original.SetUser("operator");
  original.SetPassword("pa55word");
  TiXmlElement saved("Device");
  original.WriteXml(saved);

  // Drops the request made by the encryption above, so that what is counted below belongs to the
  // restore alone.
  host.Clear();
  DeviceCredentials restored = MakeCredentials();
  restored.ReadXml(saved);
  EXPECT_EQ(restored.User(), "operator");
  EXPECT_EQ(restored.Password(), "pa55word");
  EXPECT_EQ(restored.Stored(), original.Stored());
  const auto requests = host.OfClass(kClassCrypto);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].subtype, kSubtypeDecrypt);
  // The Base64 is undone before the host is asked. The first payloadWord bytes of the message data
  // are the input; the rest of the buffer is not part of it.
  EXPECT_EQ(requests[0].data.substr(0, requests[0].payloadWord), util::Base64DecodeToString(original.Stored()));
}

TEST_F(DeviceCredentialsTest, SamePasswordAgainSendsNoRequest) {
  DeviceCredentials credentials = MakeCredentials();
  credentials.SetPassword("pw");
  credentials.SetPassword("pw");
  EXPECT_EQ(CryptoRequests(), 1u);
  credentials.SetPassword("other");
  EXPECT_EQ(CryptoRequests(), 2u);
  EXPECT_EQ(credentials.Stored(), StoredFormOf("other"));
}

// The user name is updated by itself. An encrypt attribute without a password describes nothing,
// so it must not empty or re-read the stored password.
TEST_F(DeviceCredentialsTest, ElementWithoutPasswordKeepsThePasswordFields) {
  DeviceCredentials credentials = MakeCredentials();
  credentials.SetPassword("pw");
  TiXmlElement element("Device");
  element.SetAttribute("username", "new-user");
  element.SetAttribute("encrypt", "CED2203");
  credentials.ReadXml(element);
  EXPECT_EQ(credentials.User(), "new-user");
  EXPECT_EQ(credentials.Password(), "pw");
  EXPECT_EQ(credentials.Stored(), StoredFormOf("pw"));
}

// A host that cannot encrypt must not cost the password at the next restart, nor put it on disk.
TEST_F(DeviceCredentialsTest, FailedFirstEncryptionIsRetriedAtEverySaveAndLoggedOnce) {
  HostRefusesCrypto();
  DeviceCredentials credentials = MakeCredentials();
  std::vector<std::string> notices;
  credentials.SetErrorLog([&notices](std::string_view text) { notices.emplace_back(text); });
  credentials.SetPassword("Zq9!kL");
  EXPECT_EQ(credentials.Password(), "Zq9!kL");
  EXPECT_TRUE(credentials.Stored().empty());
  EXPECT_TRUE(credentials.EncryptionPending());

  // Each save makes a new attempt. When it fails, the password attribute is removed, because the
  // element may already hold the clear text and would otherwise be written out with it.
  for (int save = 0; save < 2; ++save) {
    TiXmlElement saved("Device");
    saved.SetAttribute("password", "Zq9!kL");  // as the sent copy holds it
    credentials.WriteXml(saved);
    EXPECT_EQ(saved.Attribute("password"), nullptr) << "save " << save;
    EXPECT_STREQ(saved.Attribute("encrypt"), "CED2203");
  }
  EXPECT_EQ(CryptoRequests(), 3u) << "one try when set, one at each save";
  EXPECT_EQ(notices.size(), 1u);
  for (const auto& line : host.LogLines()) EXPECT_EQ(line.find("Zq9!kL"), std::string::npos) << line;

  // The host works again: the next save stores the password.
  HostServesCrypto();
  // This element starts without a password, so the attribute must be created and not just
  // replaced.
  TiXmlElement saved("Device");
  credentials.WriteXml(saved);
  EXPECT_FALSE(credentials.EncryptionPending());
  EXPECT_STREQ(saved.Attribute("password"), StoredFormOf("Zq9!kL").c_str());

  // And the same password set again by the host costs no further request.
  const std::size_t before = CryptoRequests();
  credentials.SetPassword("Zq9!kL");
  EXPECT_EQ(CryptoRequests(), before);
}

// In between, the two fields belong to different passwords: "new" in clear and "old" in stored
// form.
TEST_F(DeviceCredentialsTest, FailedEncryptionOfANewPasswordKeepsThePreviousStoredFormAndRetries) {
  DeviceCredentials credentials = MakeCredentials();
  credentials.SetPassword("old");
  HostRefusesCrypto();
  credentials.SetPassword("new");
  EXPECT_EQ(credentials.Password(), "new");
  EXPECT_EQ(credentials.Stored(), StoredFormOf("old"));

  // The host repeats its document: the pending password is tried again, not skipped as unchanged.
  HostServesCrypto();
  // An equal password normally sends no request. The pending mark overrides that shortcut, without
  // which the stored form would stay at "old".
  credentials.SetPassword("new");
  EXPECT_EQ(credentials.Stored(), StoredFormOf("new"));
}

TEST_F(DeviceCredentialsTest, FailedDecryptionKeepsPasswordAndStoredForm) {
  DeviceCredentials credentials = MakeCredentials();
  credentials.SetPassword("before");
  HostRefusesCrypto();
  // The stored form is taken over even though it cannot be read, while the clear password stays as
  // it was.
  credentials.SetStoredPassword("c3RvcmVk");
  EXPECT_EQ(credentials.Password(), "before");
  EXPECT_EQ(credentials.Stored(), "c3RvcmVk");

  // The unreadable stored form is saved back as it came, not replaced by a fresh try.
  const std::size_t before = CryptoRequests();
  TiXmlElement saved("Device");
  credentials.WriteXml(saved);
  EXPECT_STREQ(saved.Attribute("password"), "c3RvcmVk");
  EXPECT_EQ(CryptoRequests(), before);
}

TEST_F(DeviceCredentialsTest, DecryptionFailureIsLoggedAtLevel75) {
  DeviceCredentials credentials = MakeCredentials();
  // The host reports success here, but the text it returns lacks the marker. The result is written
  // over the message's own buffer, and payloadWord carries its new length.
  host.onCrypto = [](HostMessage& m) {
    const std::string plain = "no marker here";
    std::memcpy(const_cast<void*>(m.data), plain.data(), plain.size());
    m.payloadWord = plain.size();
    return 0;
  };
  credentials.SetStoredPassword("c3RvcmVk");
  EXPECT_TRUE(credentials.Password().empty());
  std::vector<uint64_t> levels;
  // In a log message payloadWord holds the level, not a length.
  for (const auto& m : host.messages)
    if (m.messageClass == kClassLog && m.subtype == kSubtypeLogLine) levels.push_back(m.payloadWord);
  EXPECT_EQ(host.LogLines(), std::vector<std::string>{"decryption failure"});
  EXPECT_EQ(levels, std::vector<uint64_t>{75});
}

// Both objects have the same user, so the inequality must come from the password.
TEST(Credentials, CompareAndSwapFieldByField) {
  Credentials a("user", "one"), b("user", "two");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == Credentials("user", "one"));
  swap(a, b);
  EXPECT_EQ(a.password, "two");
  EXPECT_EQ(b.password, "one");
}

TEST(Cryptographer, EmptyFunctionThrows) {
  // A null function is accepted at construction and throws when it is called. The other direction
  // keeps working.
  ipcam::Cryptographer crypto(nullptr, [](const std::string& s) { return std::optional<std::string>(s); });
  EXPECT_THROW(crypto.Encrypt("x"), std::bad_function_call);
  EXPECT_EQ(crypto.Decrypt("x"), "x");
}

}  // namespace
}  // namespace tessera::host
