#pragma once
// The host side of the retrieval: storage reservation and release requests as class-4 host documents, and
// the scheduler's log lines written verbatim.

#include <cstdint>
#include <functional>
#include <string>

#include "camvault/camvault_server.h"

class TiXmlDocument;

namespace ipcam {

inline constexpr uint64_t kStorageMessageClass = 4;

class CCamVaultServerDirectImpl : public ICamVaultServer {
 public:
  using SendFunction = std::function<void(const TiXmlDocument&, int messageClass)>;
  using LogFunction = std::function<void(int level, const std::string& text)>;

  CCamVaultServerDirectImpl(SendFunction send, LogFunction log);

  void ReserveSpace(const boost::uuids::uuid& guid, uint32_t gigabytes) override;
  void ReleaseSpace(const boost::uuids::uuid& guid) override;
  void OnAttemptsReset(int) override {}
  void LogInfo(const std::string& text) override;
  void LogError(const std::string& text) override;
  void OnAllOperationsCompleted() override {}

 private:
  void SendReservation(const boost::uuids::uuid& guid, const char* command, const uint32_t* gigabytes);

  SendFunction send_;
  LogFunction log_;
};

}  // namespace ipcam
