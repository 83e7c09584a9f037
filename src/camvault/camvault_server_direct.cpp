#include "camvault/camvault_server_direct.h"

#include <tinyxml.h>

#include "camvault/retrieve_operation.h"
#include "host/host_log.h"

namespace ipcam {

namespace {
constexpr char kStorageId[] = "327680";  // 0x50000
}

CCamVaultServerDirectImpl::CCamVaultServerDirectImpl(SendFunction send, LogFunction log)
    : send_(std::move(send)), log_(std::move(log)) {}

void CCamVaultServerDirectImpl::SendReservation(const boost::uuids::uuid& guid, const char* command,
                                                const uint32_t* gigabytes) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  auto* root = new TiXmlElement("Nexo");
  document.LinkEndChild(root);
  auto* storage = new TiXmlElement("Storage");
  storage->SetAttribute("ID", kStorageId);
  root->LinkEndChild(storage);
  auto* reservation = new TiXmlElement("Reservation");
  reservation->SetAttribute("GUID", GuidText(guid).c_str());
  reservation->SetAttribute("Command", command);
  if (gigabytes != nullptr) reservation->SetAttribute("ReserveGB", std::to_string(*gigabytes).c_str());
  storage->LinkEndChild(reservation);
  send_(document, static_cast<int>(kStorageMessageClass));
}

void CCamVaultServerDirectImpl::ReserveSpace(const boost::uuids::uuid& guid, uint32_t gigabytes) {
  SendReservation(guid, "4", &gigabytes);
}

void CCamVaultServerDirectImpl::ReleaseSpace(const boost::uuids::uuid& guid) { SendReservation(guid, "3", nullptr); }

void CCamVaultServerDirectImpl::LogInfo(const std::string& text) { log_(tessera::host::kLog25, text); }

void CCamVaultServerDirectImpl::LogError(const std::string& text) { log_(tessera::host::kLogError, text); }

}  // namespace ipcam
