#pragma once
// The two code spaces that describe what went wrong on the way to a camera: TransportStatus, the status an
// owner keeps and reports to the host, and ConnectionStatus, the outcome of one HTTP transfer.

#include <cstddef>
#include <cstdint>

namespace ipcam {

// A signed 32-bit status: -1 none, 0 ok, 2 unclassified transport failure, 103 to 199 passed through,
// TLS and SSH failures, 200 to 600 HTTP statuses, 10060 time-out, 12000 read, write or closed.
// Callers name the codes through the functions below instead of writing the numbers.
class TransportStatus {
 public:
  constexpr TransportStatus() = default;
  constexpr explicit TransportStatus(int32_t code) : code_(code) {}
  constexpr int32_t Code() const { return code_; }
  friend constexpr bool operator==(TransportStatus, TransportStatus) = default;

  static constexpr TransportStatus None() { return TransportStatus(-1); }
  static constexpr TransportStatus Ok() { return TransportStatus(0); }
  static constexpr TransportStatus Code1() { return TransportStatus(1); }
  // A stream that the host wants running lost its connection.
  static constexpr TransportStatus ConnectFailed() { return TransportStatus(1); }
  static constexpr TransportStatus Failed() { return TransportStatus(2); }
  static constexpr TransportStatus TlsConnect() { return TransportStatus(158); }
  static constexpr TransportStatus TlsCipher() { return TransportStatus(159); }
  static constexpr TransportStatus TlsPeerVerification() { return TransportStatus(160); }
  static constexpr TransportStatus Ssh() { return TransportStatus(179); }
  static constexpr TransportStatus TlsCertExpired() { return TransportStatus(180); }
  static constexpr TransportStatus TlsCertRevoked() { return TransportStatus(181); }
  static constexpr TransportStatus TlsCertUnknown() { return TransportStatus(182); }
  static constexpr TransportStatus TlsUntrustedRoot() { return TransportStatus(183); }
  static constexpr TransportStatus TlsInternalError() { return TransportStatus(184); }
  static constexpr TransportStatus TlsIllegalMessage() { return TransportStatus(185); }
  static constexpr TransportStatus TlsUnsupportedFunction() { return TransportStatus(186); }
  static constexpr TransportStatus TlsAlgorithmMismatch() { return TransportStatus(187); }
  static constexpr TransportStatus TlsDecryptFailure() { return TransportStatus(188); }
  static constexpr TransportStatus ConnectTimeout() { return TransportStatus(10060); }
  static constexpr TransportStatus ConnectionBroken() { return TransportStatus(12000); }

 private:
  int32_t code_ = -1;
};

// The outcome of one transfer as libcurl saw it.
enum ConnectionStatus : int32_t {
  kConnectionOk = 0,
  kConnectionFailed = 1,
  kConnectionTimeout = 2,
  kConnectionReadError = 3,
  kConnectionWriteError = 4,
  kConnectionClosed = 5,
  kConnectionLocalCertificate = 6,
  kConnectionCipher = 7,
  kConnectionCertificateValidation = 8,
  kConnectionSsh = 9,
  kConnectionUnknown = 10,
};

// Classifies a CURLcode, an HTTP status or an already classified code. The error text is accepted for
// the callers' sake and does not change the result.
TransportStatus TransportStatusFromCurl(uint16_t code, const char* errorText, std::size_t errorTextSize);

ConnectionStatus ConnectionStatusFromCurl(int code);

// The status when it lies in 200 to 600, else -1.
int32_t ValidateHttpStatus(int32_t status);

// The HTTP status a gSOAP error code stands for: end of connection 503, client fault 401, else -1.
int32_t ResultCodeToHttpStatus(int32_t soapError);

const char* ConnectionStatusText(int32_t status);

}  // namespace ipcam
