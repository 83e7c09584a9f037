#pragma once
// A host that speaks in documents: it lends configuration and write documents the way a host does, waits
// until the loop has handled them, and reads back the capabilities documents and log lines they caused.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_fixture.h"

namespace tessera::system_test {

using Attributes = std::map<std::string, std::string>;
// The "Device" elements of a capabilities document or saved file: their attributes by "Number".
using DeviceTable = std::map<std::string, Attributes>;

// The devices of a document whose root "Nexo" holds a "Devices" element; nothing for any other document.
std::optional<DeviceTable> DevicesOf(std::string_view document);
// The texts of the capabilities documents among the messages, in the order sent.
std::vector<std::string> CapabilitiesDocuments(const std::vector<Received>& messages);
// The log lines among the messages, without the loop's own periodic reports, which come with time alone.
std::vector<Received> DocumentLogLines(const std::vector<Received>& messages);
// What the host's encryption requests answered, each a ciphertext.
std::vector<std::string> Ciphertexts(const std::vector<Received>& messages);
// Standard Base64 with padding, computed apart from the library.
std::string Base64(std::string_view bytes);
std::string ReadFile(const std::string& path);

class DocumentHostTest : public HostTest {
 protected:
  // Load, Open and start Read.
  void Start();
  // Close, wait for Read and Unload.
  void Stop();
  // Lends a configuration document through IOCTL, or a write document through Write with target 0; the
  // bytes stay lent until the case ends. Answers the block's address, by which its release is counted.
  const void* Configure(std::string_view document);
  const void* WriteDocument(std::string_view document);
  // Lends one more write document and waits for its release: the loop has then handled all lent before it.
  void Fence();

  // Where the host's record stands now, and what came after such a mark.
  std::size_t Mark() const { return RecordingHost::Get().MessageCount(); }
  std::vector<Received> Since(std::size_t mark) const;

 private:
  struct Lent {
    explicit Lent(std::string_view text) : bytes(text) {}
    GuardedBytes bytes;
    std::optional<IoctlCall> ioctl;
    std::optional<WriteCall> write;
  };
  std::deque<Lent> lent_;
};

}  // namespace tessera::system_test
