/*
 * Reads a gSOAP context after an exchange and reduces what it finds to a fault class, a transport
 * status and a log line. ClassifySoapFault gives the class, which FaultToHttpStatus maps to an
 * HTTP code and FailedAnswerStatus combines with the status of the exchange. SoapFaultReporter
 * works apart from the classes, from the context's own error and texts. The digest helpers look
 * only at response headers.
 */
#include "net/soap_fault.h"

#include <array>
#include <cstdio>
#include <map>

#include "net/curl_http_plugin.h"
#include "soapH.h"
#include "util/strings.h"

namespace {

constexpr int kLogError = 75;
constexpr int32_t kFirstHttpError = 400;
constexpr std::string_view kAuthenticateField = "WWW-Authenticate";

// The order is part of the contract, since a fault class is the index plus one: "NotAuthorized" at
// index 9 is class 10. The status table below and the authentication check in OnvifGsoapHelper use
// these numbers, so inserting or moving a name shifts them.
constexpr std::array<std::string_view, 15> kFaultNames = {
    "TagMismatch",   "Tag",          "Namespace",          "MissingAttr", "ProhibAttr",
    "InvalidArgs",   "InvalidArgVal", "UnknownAction",     "OperationProhibited", "NotAuthorized",
    "FailedAuthentication", "ActionNotSupported", "Action", "OutofMemory", "CriticalError",
};

// Gives "NotAuthorized" for "ter:NotAuthorized" and an empty view when there is no colon. The view
// points into the argument's storage.
std::string_view AfterLastColon(std::string_view text) {
  const auto colon = text.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
}

// The detail text with the five XML specials written as references.
std::string Escaped(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *c; break;
    }
  }
  return out;
}

}  // namespace

int32_t FaultClassOfLocalName(std::string_view localName) {
  for (std::size_t i = 0; i < kFaultNames.size(); ++i)
    if (kFaultNames[i] == localName) return static_cast<int32_t>(i + 1);
  return 0;
}

SoapFault ClassifySoapFault(soap* context) {
  SoapFault fault;
  if (!context) return fault;
  fault.soapError = context->error;
  const SOAP_ENV__Fault* body = context->fault;
  // Each early return from here on keeps the gSOAP error already stored and leaves the class
  // unset. Both the code and the subcode must be present and carry a namespace prefix before a
  // name is looked up.
  if (!body || !body->SOAP_ENV__Code || !body->SOAP_ENV__Code->SOAP_ENV__Value) return fault;
  if (std::string_view(body->SOAP_ENV__Code->SOAP_ENV__Value).find(':') == std::string_view::npos) return fault;
  const char* subcode = soap_fault_subcode(context);
  if (!subcode) return fault;
  const std::string_view text(subcode);
  if (text.find(':') == std::string_view::npos) return fault;
  fault.faultClass = FaultClassOfLocalName(AfterLastColon(text));
  return fault;
}

int32_t FaultToHttpStatus(const SoapFault& fault) {
  static const std::map<int32_t, int32_t> statuses = {
      {1, 400}, {2, 400}, {3, 400}, {4, 400}, {6, 400}, {7, 400}, {5, 403}, {9, 403},
      {8, 405}, {10, 401}, {12, 501}, {13, 501}, {14, 500}, {15, 500}};
  const auto it = statuses.find(fault.faultClass);
  // A class without an entry, such as 0 for an unknown name, gives the code of None, which
  // FailedAnswerStatus takes as no answer.
  return it == statuses.end() ? ipcam::TransportStatus::None().Code() : it->second;
}

// The fault's own meaning goes before the HTTP status: class 5 on HTTP 400 gives 403. Without a
// mapped class the HTTP status counts from 400 upwards, and a failed answer that came with HTTP
// 200 ends as Failed.
ipcam::TransportStatus FailedAnswerStatus(const SoapFault& fault, uint32_t httpStatus) {
  if (const int32_t status = FaultToHttpStatus(fault); status != ipcam::TransportStatus::None().Code())
    return ipcam::TransportStatus(status);
  if (httpStatus >= static_cast<uint32_t>(kFirstHttpError)) {
    if (const int32_t status = ipcam::ValidateHttpStatus(static_cast<int32_t>(httpStatus)); status != -1)
      return ipcam::TransportStatus(status);
  }
  return ipcam::TransportStatus::Failed();
}

bool HasDigestChallenge(const ipcam::HttpHeaderField& header) {
  if (!tessera::util::EqualsIgnoreCase(header.first, kAuthenticateField)) return false;
  return header.second.find("Digest") != std::string::npos || header.second.find("digest") != std::string::npos;
}

// A server may send one field for each scheme it offers, so the search goes on past a field that
// names only another scheme.
bool OffersDigest(const std::vector<ipcam::HttpHeaderField>& headers) {
  for (const auto& header : headers)
    if (HasDigestChallenge(header)) return true;
  return false;
}

ipcam::TransportStatus SoapFaultReporter(soap* context, const std::string& name, const char* text,
                                         int32_t deviceNumber, int32_t /*inputNumber*/, int32_t /*streamNumber*/,
                                         const std::function<void(int, const std::string&)>& log) {
  constexpr int32_t kSoapFaultError = 12;  // SOAP_FAULT
  ipcam::TransportStatus status = ipcam::TransportStatus::None();
  std::string message;
  // Tested first because the later branches read the context's error, version and fault.
  if (!context || (context->state != 1 && context->state != 2)) {
    message = "Error: soap struct not initialized";
  } else if (context->error == SOAP_OK) {
    message = "no fault";
  } else if (const CurlHttpPlugin* plugin = CurlHttpPlugin::Of(context);
             plugin != nullptr && plugin->AnswerStatus() >= kFirstHttpError && !plugin->AnswerHasContent()) {
    // gSOAP's reading of an empty body would be a fault of its own making: say what the camera sent.
    message = "HTTP " + std::to_string(plugin->AnswerStatus()) + " without a SOAP fault";
    // With device number 0 the text is still logged, but the status stays None; the branch below
    // keeps the same rule.
    if (deviceNumber != 0) status = ipcam::TransportStatus(ipcam::ValidateHttpStatus(plugin->AnswerStatus()));
  } else {
    const char** code = soap_faultcode(context);
    if (!code || !*code) {
      // An error raised by gSOAP itself may have no fault text yet; this fills it in from the
      // error code, so the code has to be fetched again.
      soap_set_fault(context);
      code = soap_faultcode(context);
    }
    const char* subcode = context->version == 2 ? soap_fault_subcode(context) : nullptr;
    const char* reason = soap_fault_string(context);
    const char* detail = soap_fault_detail(context);
    const std::string detailText = detail ? Escaped(detail) : "[no detail]";
    char prefix[32];
    if (context->version != 0)
      std::snprintf(prefix, sizeof prefix, "SOAP 1.%d", static_cast<int>(context->version));
    else
      std::snprintf(prefix, sizeof prefix, "Error %d", context->error);
    char line[kFaultMessageLimit + 1];
    // The buffer bounds the message at kFaultMessageLimit characters, and the detail stands last
    // so that a long one is cut before the code and reason are.
    std::snprintf(line, sizeof line, "%s fault: %s [%s]; \"%s\"; Detail: %s", prefix, code && *code ? *code : "",
                  subcode ? subcode : "no subcode", reason ? reason : "[no reason]", detailText.c_str());
    message = line;
    if (deviceNumber != 0) {
      // For a SOAP fault the error says only that there was one, so the HTTP status is taken from
      // the context: error 12 with status 500 validates 500. Otherwise the error itself is used,
      // as an HTTP status when the reason begins with "HTTP" and as a gSOAP result code when it
      // does not.
      const int32_t error = context->error;
      if (!reason) {
        status = ipcam::TransportStatus(ipcam::ResultCodeToHttpStatus(error));
      } else if (std::string_view(reason).starts_with("HTTP")) {
        status = ipcam::TransportStatus(ipcam::ValidateHttpStatus(error == kSoapFaultError ? context->status : error));
      } else {
        status = ipcam::TransportStatus(error == kSoapFaultError ? ipcam::ValidateHttpStatus(context->status)
                                                                 : ipcam::ResultCodeToHttpStatus(error));
      }
    }
  }
  if (log) log(kLogError, name + ": " + (text ? text : "") + " - " + message);
  return status;
}
