#pragma once
// The host as the scheduler sees it: storage reservations and the scheduler's own log lines.

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace ipcam {

class ICamVaultServer {
 public:
  virtual void ReserveSpace(const boost::uuids::uuid& guid, uint32_t gigabytes) = 0;
  virtual void ReleaseSpace(const boost::uuids::uuid& guid) = 0;
  virtual void OnAttemptsReset(int value) = 0;
  // Level 25 and 75, the text verbatim.
  virtual void LogInfo(const std::string& text) = 0;
  virtual void LogError(const std::string& text) = 0;
  virtual void OnAllOperationsCompleted() = 0;
  virtual ~ICamVaultServer() = default;
};

}  // namespace ipcam
