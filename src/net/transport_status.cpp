/*
 * Translates libcurl results, HTTP statuses and gSOAP errors into the code spaces of the header.
 * TransportStatusFromCurl tests ranges and then a switch, while ConnectionStatusFromCurl reads a
 * table built at compile time. The two classify independently, and an unknown input gets a fixed
 * fallback instead of an error.
 */
#include "net/transport_status.h"

#include <array>
#include <unordered_map>

namespace ipcam {
namespace {

constexpr int kFirstPassedThrough = 103;
constexpr int kLastPassedThrough = 199;
constexpr int kFirstHttpStatus = 200;
constexpr int kLastHttpStatus = 600;
// One more than the highest code named below, so the table covers 0 to 79.
constexpr int kCurlCodesMapped = 80;

// CURLcode numbers as fixed by libcurl's public header.
constexpr int kCurlOk = 0;
constexpr int kCurlCouldntConnect = 7;
constexpr int kCurlWriteError = 23;
constexpr int kCurlReadError = 26;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlSslConnect = 35;
constexpr int kCurlRecvError = 56;
constexpr int kCurlSslCertProblem = 58;
constexpr int kCurlSslCipher = 59;
constexpr int kCurlPeerVerification = 60;
constexpr int kCurlSsh = 79;

constexpr std::array<uint8_t, kCurlCodesMapped> BuildConnectionTable() {
  std::array<uint8_t, kCurlCodesMapped> table{};
  // Value-initialised entries are 0, which would read as kConnectionOk, so unknown is written
  // everywhere first.
  for (auto& entry : table) entry = kConnectionUnknown;
  table[kCurlOk] = kConnectionOk;
  table[kCurlCouldntConnect] = kConnectionFailed;
  table[kCurlSslConnect] = kConnectionFailed;
  table[kCurlTimedOut] = kConnectionTimeout;
  table[kCurlReadError] = kConnectionReadError;
  table[kCurlRecvError] = kConnectionReadError;
  table[kCurlWriteError] = kConnectionWriteError;
  table[kCurlSslCertProblem] = kConnectionLocalCertificate;
  table[kCurlSslCipher] = kConnectionCipher;
  table[kCurlPeerVerification] = kConnectionCertificateValidation;
  table[kCurlSsh] = kConnectionSsh;
  return table;
}

constexpr auto kConnectionTable = BuildConnectionTable();

// Indexed by ConnectionStatus, so the order must follow the enum. A text left out would shift the
// later ones and leave a null pointer at the end.
constexpr std::array<const char*, kConnectionUnknown + 1> kConnectionTexts = {
    "Connection OK",
    "Failed to Connect",
    "Connection Timeout",
    "Read Error on Connection",
    "Write Error on Connection",
    "Connection Closed",
    "Local Certificate Problem",
    "SSL cipher not supported",
    "Certificate Validation Failed",
    "Generic SSH error",
    "Unknown Connection status code",
};

}  // namespace

TransportStatus TransportStatusFromCurl(uint16_t code, const char* /*errorText*/, std::size_t /*errorTextSize*/) {
  // An already classified code such as 160 comes back unchanged, so classifying twice does no
  // harm.
  if (code >= kFirstPassedThrough && code <= kLastPassedThrough) return TransportStatus(code);
  if (code >= kFirstHttpStatus && code <= kLastHttpStatus) return TransportStatus(code);
  // A code without a case becomes Failed: time-out 28 gives 2 here, while ConnectionStatusFromCurl
  // gives kConnectionTimeout.
  switch (code) {
    case kCurlSslCipher:
      return TransportStatus::TlsCipher();
    case kCurlPeerVerification:
      return TransportStatus::TlsPeerVerification();
    case kCurlSsh:
      return TransportStatus::Ssh();
    case kCurlSslConnect:
    case kCurlSslCertProblem:
      return TransportStatus::TlsConnect();
    case kCurlOk:
      return TransportStatus::Ok();
    default:
      return TransportStatus::Failed();
  }
}

ConnectionStatus ConnectionStatusFromCurl(int code) {
  // Checked before the cast, which would turn a negative code into a huge index.
  if (code < 0 || code >= kCurlCodesMapped) return kConnectionUnknown;
  return static_cast<ConnectionStatus>(kConnectionTable[static_cast<std::size_t>(code)]);
}

int32_t ValidateHttpStatus(int32_t status) {
  // Both ends count: 200 and 600 pass, 199 and 601 give -1.
  return status >= kFirstHttpStatus && status <= kLastHttpStatus ? status : -1;
}

int32_t ResultCodeToHttpStatus(int32_t soapError) {
  // gSOAP: SOAP_EOF is -1 (the connection ended), SOAP_CLI_FAULT is 1.
  static const std::unordered_map<int32_t, int32_t> table = {{-1, 503}, {1, 401}};
  const auto it = table.find(soapError);
  return it == table.end() ? -1 : it->second;
}

const char* ConnectionStatusText(int32_t status) {
  if (status < 0 || status > kConnectionUnknown) return kConnectionTexts[kConnectionUnknown];
  return kConnectionTexts[static_cast<std::size_t>(status)];
}

}  // namespace ipcam
