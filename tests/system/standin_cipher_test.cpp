// The stand-in host's answers to encryption and decryption requests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cipher.h"
#include "message_kinds.h"

namespace tessera::standin {
namespace {

// Gives each test a cipher on a newly made key file, named by process id so that test processes
// running at once do not share one.
class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile_ = std::filesystem::temp_directory_path() / ("tessera-key-" + std::to_string(getpid()));
    // A file left by an earlier process with the same id would otherwise supply its old key.
    std::filesystem::remove(keyFile_);
    std::string error;
    cipher_ = PasswordCipher::FromKeyFile(keyFile_.string(), error);
    ASSERT_TRUE(cipher_) << error;
  }
  void TearDown() override { std::filesystem::remove(keyFile_); }

  // A request as the plug-in sends it: the input at the start of a buffer of the given size.
  static HostMessage Request(uint64_t subtype, std::vector<uint8_t>& buffer, std::size_t inputLength) {
    HostMessage message{};
    message.messageClass = kCrypto;
    message.subtype = subtype;
    message.data = buffer.data();
    // The data length is the buffer's whole capacity, while the payload word carries the input
    // length and, after a successful answer, the result length.
    message.dataLength = static_cast<uint32_t>(buffer.size());
    message.payloadWord = inputLength;
    return message;
  }

  std::filesystem::path keyFile_;
  std::optional<PasswordCipher> cipher_;
};

TEST_F(CipherTest, DecryptionGivesBackWhatEncryptionWasGiven) {
  const std::string text = "MARK1secret password";
  std::vector<uint8_t> buffer(512);
  std::memcpy(buffer.data(), text.data(), text.size());
  HostMessage encrypt = Request(kEncrypt, buffer, text.size());
  ASSERT_EQ(AnswerCryptoRequest(&*cipher_, encrypt), kCryptoDone);
  // Encryption works in place and has replaced the input length of 20 with the sealed length,
  // which the decryption request needs.
  const std::size_t sealedLength = encrypt.payloadWord;
  EXPECT_GT(sealedLength, text.size());
  // Searches the first 20 bytes, where the clear text stood before the call.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + text.size()).find("secret"), std::string::npos)
      << "the result carries the text in the clear";

  HostMessage decrypt = Request(kDecrypt, buffer, sealedLength);
  ASSERT_EQ(AnswerCryptoRequest(&*cipher_, decrypt), kCryptoDone);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + decrypt.payloadWord), text);
}

TEST_F(CipherTest, TheKeyFileIsTheOwnersAndKeepsTheKey) {
  // The mask leaves out the set-id and sticky bits, so exactly owner read and write must remain.
  EXPECT_EQ(std::filesystem::status(keyFile_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::vector<uint8_t> text = {'a', 'b', 'c'};
  const auto sealed = cipher_->Encrypt(text);
  ASSERT_TRUE(sealed);
  std::string error;
  // Built from the file alone, so it can read the sealed text only if the file kept the same key.
  const auto again = PasswordCipher::FromKeyFile(keyFile_.string(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->Decrypt(*sealed), text) << "a second host on the same key file reads what the first wrote";
}

TEST_F(CipherTest, AnswersTheSizeNeededWhenTheBufferIsTooSmall) {
  // The sealed form is longer than the text, so a buffer that just holds the text is too small.
  std::vector<uint8_t> buffer(20, 'p');
  HostMessage encrypt = Request(kEncrypt, buffer, buffer.size());
  // The answer is itself the size needed: the 20 bytes of text plus the counter block.
  const int32_t needed = AnswerCryptoRequest(&*cipher_, encrypt);
  EXPECT_EQ(needed, static_cast<int32_t>(buffer.size() + PasswordCipher::kCounterSize));
  EXPECT_EQ(encrypt.payloadWord, buffer.size()) << "nothing is written when the result does not fit";
  EXPECT_EQ(buffer, std::vector<uint8_t>(20, 'p'));

  buffer.resize(static_cast<std::size_t>(needed));
  // Resizing may move the storage and changes the capacity, so the old message cannot be reused.
  // The text is still the first 20 bytes; the added ones are not input.
  HostMessage retry = Request(kEncrypt, buffer, 20);
  EXPECT_EQ(AnswerCryptoRequest(&*cipher_, retry), kCryptoDone);
  EXPECT_EQ(retry.payloadWord, static_cast<uint64_t>(needed));
}

// Each case breaks one condition, and the answers tell a malformed request, a failed decryption
// and a missing key apart. An input of 65 is just one past the 64-byte buffer.
TEST_F(CipherTest, RefusesRequestsItCannotRead) {
  std::vector<uint8_t> buffer(64);
  const struct {
    const char* name;
    HostMessage message;
    const PasswordCipher* cipher;
    int32_t answer;
  } cases[] = {
      {"input longer than the buffer", Request(kEncrypt, buffer, 65), &*cipher_, kCryptoBadRequest},
      {"unknown subtype", Request(0x1000003, buffer, 4), &*cipher_, kCryptoBadRequest},
      {"sealed text shorter than its counter block", Request(kDecrypt, buffer, 4), &*cipher_, kCryptoFailed},
      {"no key", Request(kEncrypt, buffer, 4), nullptr, kCryptoUnavailable},
  };
  // Copies each case, because the table is const and answering may write to the message.
  for (auto c : cases) EXPECT_EQ(AnswerCryptoRequest(c.cipher, c.message), c.answer) << c.name;
  HostMessage noBuffer = Request(kEncrypt, buffer, 0);
  // The stated capacity stays 64 and the input is empty, so the null pointer alone must cause the
  // refusal.
  noBuffer.data = nullptr;
  EXPECT_EQ(AnswerCryptoRequest(&*cipher_, noBuffer), kCryptoBadRequest);
}

}  // namespace
}  // namespace tessera::standin
