#pragma once
// The scheduler's open gaps and queue in "camvault_<plug-in file name>" in the working directory, so that
// a gap begun before a restart is still fetched after it. Written through the crash-safe save, so that a
// crash mid-write leaves the previous state readable.

#include <cstdint>
#include <string>

#include "camvault/persistent_store.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace ipcam {

class ICamVaultPlugIn;

class CCamVaultStateFile : public IPersistentStore {
 public:
  explicit CCamVaultStateFile(ICamVaultPlugIn& plugIn);

  // Throws std::runtime_error when the file cannot be written.
  void Save(DisconnectRecords& records, const RetrieveQueue& queue) override;
  // Throws std::invalid_argument on a missing or unreadable file and at the first invalid value.
  void Load(DisconnectRecords& records, RetrieveQueue& queue) override;
  int64_t Now() override;

  std::string FileName() const;

 private:
  ICamVaultPlugIn& plugIn_;
};

// The state document of sorted records and a queue, as Save writes it.
void BuildCamVaultState(const DisconnectRecords& records, const RetrieveQueue& queue, uint32_t pluginId,
                        tinyxml2::XMLDocument& document);

// Appends the gaps and operations of a parsed state document; throws std::invalid_argument at the first
// invalid value, keeping what came before. Times later than 32 bits of Unix seconds (2106) and a gap
// that ends before it starts are invalid. A root other than "Nexo" holds nothing.
void ReadCamVaultState(const tinyxml2::XMLDocument& document, DisconnectRecords& records, RetrieveQueue& queue);

// The GUID of the state file: 16 hexadecimal pairs, either case, with "-" after the 4th, 6th, 8th and
// 10th; nothing else.
bool ParseStateGuid(const char* text, boost::uuids::uuid& guid);

}  // namespace ipcam
