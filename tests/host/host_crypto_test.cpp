#include "host/host_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_host.h"
#include "host/host_message.h"

namespace tessera::host {
namespace {

using testing::FakeHost;

class HostCryptoTest : public ::testing::Test {
 protected:
  std::optional<std::string> Encrypt(const std::string& text) {
    return HostEncrypt(text, kPluginId, &FakeHost::Callback, [this](std::string_view t) { reports.emplace_back(t); });
  }
  std::optional<std::string> Decrypt(const std::string& bytes) {
    return HostDecrypt(bytes, kPluginId, &FakeHost::Callback, [this](std::string_view t) { reports.emplace_back(t); });
  }
  // Answers with a fixed code, leaving the buffer alone.
  void AnswerAlways(int32_t code) {
    host.onCrypto = [code](HostMessage&) { return code; };
  }

  FakeHost host;
  std::vector<std::string> reports;
};

TEST_F(HostCryptoTest, EncryptionRequestCarriesMarkerTextAndInputLength) {
  const std::string password = "0123456789";
  const auto cipher = Encrypt(password);

  ASSERT_EQ(host.messages.size(), 1u);
  const auto& sent = host.messages[0];
  EXPECT_EQ(sent.messageClass, 32768u);
  EXPECT_EQ(sent.subtype, 0x1000002u);
  EXPECT_EQ(sent.source, 0x1a0000u);
  EXPECT_EQ(sent.payloadSize, 168u);
  EXPECT_EQ(sent.payloadVersion, 1u);
  EXPECT_EQ(sent.dataLength, 512u);
  EXPECT_EQ(sent.payloadWord, 15u);
  const std::string expectedStart = std::string(kEncryptionMarker) + password;
  EXPECT_EQ(sent.data.substr(0, 15), expectedStart);
  EXPECT_EQ(sent.data.substr(15), std::string(512 - 15, '\0'));

  ASSERT_TRUE(cipher);
  EXPECT_EQ(*cipher, FakeHost::Cipher(expectedStart));
  EXPECT_TRUE(reports.empty());
}

TEST_F(HostCryptoTest, BufferIsTwiceTheInputFrom512On) {
  const struct {
    std::size_t textLength;
    uint32_t bufferSize;
  } cases[] = {{0, 512}, {506, 512}, {507, 1024}, {600, 1210}};
  for (const auto& c : cases) {
    host.Clear();
    Encrypt(std::string(c.textLength, 'p'));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0].dataLength, c.bufferSize) << c.textLength;
  }
}

TEST_F(HostCryptoTest, RoundTripGivesTheTextBack) {
  for (const std::string& text : std::vector<std::string>{"", "secret", std::string(700, 'x'), std::string("a\0b", 3)}) {
    const auto cipher = Encrypt(text);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->find(kEncryptionMarker), std::string::npos) << "the marker must not leave in the clear";
    const auto plain = Decrypt(*cipher);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, text);
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(HostCryptoTest, HostAskingForMoreRoomGetsOneLargerBuffer) {
  // The host writes its result only into a buffer of 2000 bytes or more.
  host.onCrypto = [](HostMessage& m) { return m.dataLength < 2000 ? 2000 : FakeHost::Transform(m); };
  const auto cipher = Encrypt("pw");

  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1].dataLength, 2000u);
  EXPECT_EQ(host.messages[1].payloadWord, 7u);
  EXPECT_EQ(host.messages[1].data.substr(0, 7), std::string(kEncryptionMarker) + "pw");
  ASSERT_TRUE(cipher);
  EXPECT_EQ(*cipher, FakeHost::Cipher(std::string(kEncryptionMarker) + "pw"));
  EXPECT_EQ(reports, std::vector<std::string>{"Resizing encryption buffer: 2000"});
}

TEST_F(HostCryptoTest, HostThatKeepsAskingGetsExactlyOneRetry) {
  AnswerAlways(2000);
  EXPECT_FALSE(Encrypt("pw"));
  EXPECT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(reports, (std::vector<std::string>{"Resizing encryption buffer: 2000", "Resizing encryption buffer: 2000",
                                               "Encryption Failure, reached max attempts"}));

  reports.clear();
  host.Clear();
  EXPECT_FALSE(Decrypt("cipher"));
  EXPECT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(reports, (std::vector<std::string>{"Resizing decryption buffer: 2000", "Resizing decryption buffer: 2000",
                                               "Decryption Failure, reached max attempts"}));
}

TEST_F(HostCryptoTest, ResizeAnswerBelowTheInputOrAboveTheLimitIsAnError) {
  const std::string password(20, 'p');  // 25 bytes with the marker
  for (int32_t answer : {1, 24, static_cast<int32_t>(kCryptoBufferLimit) + 1, INT32_MAX}) {
    AnswerAlways(answer);
    host.Clear();
    reports.clear();
    EXPECT_FALSE(Encrypt(password)) << answer;
    EXPECT_EQ(host.messages.size(), 1u) << "no second request for " << answer;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("refused"), std::string::npos) << reports[0];
  }
  // The limit itself and the input's own length are still believed.
  for (int32_t answer : {25, static_cast<int32_t>(kCryptoBufferLimit)}) {
    int calls = 0;
    // The second time the host writes a result as long as the input, which any believed size holds.
    host.onCrypto = [&calls, answer](HostMessage& m) {
      if (++calls == 1) return answer;
      std::memset(const_cast<void*>(m.data), 'c', m.payloadWord);
      return 0;
    };
    host.Clear();
    EXPECT_TRUE(Encrypt(password)) << answer;
    EXPECT_EQ(host.messages.back().dataLength, static_cast<uint32_t>(answer));
  }
}

TEST_F(HostCryptoTest, HostErrorsAreReportedWithTheirCode) {
  AnswerAlways(-3);
  EXPECT_FALSE(Encrypt("pw"));
  EXPECT_FALSE(Decrypt("cipher"));
  // "decyrption" is the host-facing text as it has always been spelt.
  EXPECT_EQ(reports, (std::vector<std::string>{"encryption error: -3", "decyrption error: -3"}));
  EXPECT_EQ(host.messages.size(), 2u);
}

TEST_F(HostCryptoTest, ResultLengthBeyondTheBufferOrEmptyCipherIsAFailure) {
  host.onCrypto = [](HostMessage& m) {
    m.payloadWord = m.dataLength + 1;
    return 0;
  };
  EXPECT_FALSE(Encrypt("pw"));
  EXPECT_FALSE(Decrypt("cipher"));
  host.onCrypto = [](HostMessage& m) {
    m.payloadWord = 0;
    return 0;
  };
  EXPECT_FALSE(Encrypt("pw"));
  EXPECT_EQ(reports, (std::vector<std::string>{"encryption failure", "decryption failure", "encryption failure"}));
}

TEST_F(HostCryptoTest, DecryptedTextWithoutTheMarkerIsRefused) {
  const struct {
    const char* name;
    std::string result;
  } cases[] = {
      {"no marker", "plain password"},
      {"shorter than the marker", std::string(kEncryptionMarker.substr(0, 3))},
      {"marker misspelt", std::string(kEncryptionMarker.substr(0, 4)) + "\x01pw"},
  };
  for (const auto& c : cases) {
    host.onCrypto = [&c](HostMessage& m) {
      std::memcpy(const_cast<void*>(m.data), c.result.data(), c.result.size());
      m.payloadWord = c.result.size();
      return 0;
    };
    reports.clear();
    EXPECT_FALSE(Decrypt("cipher")) << c.name;
    EXPECT_EQ(reports, std::vector<std::string>{"decryption failure"}) << c.name;
  }
  // Exactly the marker is a valid empty password.
  host.onCrypto = [](HostMessage& m) {
    std::memcpy(const_cast<void*>(m.data), kEncryptionMarker.data(), kEncryptionMarker.size());
    m.payloadWord = kEncryptionMarker.size();
    return 0;
  };
  EXPECT_EQ(Decrypt("cipher"), std::string());
}

TEST_F(HostCryptoTest, NoCallbackSendsNothing) {
  EXPECT_FALSE(HostEncrypt("pw", kPluginId, nullptr, [](std::string_view) {}));
  EXPECT_TRUE(host.messages.empty());
}

}  // namespace
}  // namespace tessera::host
