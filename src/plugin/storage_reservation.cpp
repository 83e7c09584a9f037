#include "plugin/storage_reservation.h"

#include <cerrno>
#include <cstdlib>

#include <boost/uuid/string_generator.hpp>
#include <tinyxml.h>

#include "host/host_log.h"

namespace {

constexpr long long kMaxReservedSpace = 4294967295LL;

}  // namespace

uint64_t ParseReservedSpace(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || value < 0 || value > kMaxReservedSpace) return 0;
  return static_cast<uint64_t>(value);
}

boost::uuids::uuid ParseReservationGuid(const std::string& text) { return boost::uuids::string_generator()(text); }

void ApplyStorageAnswer(const TiXmlElement& reservation, IStorageReservationAnswer* answer) {
  const char* guidText = reservation.Attribute("GUID");
  const char* spaceText = reservation.Attribute("ReserveGB");
  if (guidText == nullptr || spaceText == nullptr) return;
  tessera::host::Log(tessera::host::kLogInfo, "CamVault - Storage reservation GUID %s space %s", guidText, spaceText);

  const uint64_t space = ParseReservedSpace(spaceText);
  const boost::uuids::uuid guid = ParseReservationGuid(guidText);
  if (answer == nullptr) return;

  const char* tmpDir = reservation.Attribute("TmpDir");
  const char* outDir = reservation.Attribute("OutDir");
  // An empty directory would send the recordings into the working directory of the host.
  if (space != 0 && tmpDir != nullptr && *tmpDir != '\0' && outDir != nullptr && *outDir != '\0') {
    answer->OnReservationGranted(guid, tmpDir, outDir);
  } else {
    answer->OnReservationFailed(guid);
  }
}
