#pragma once
// SOAP faults reduced to fault classes 1 to 15 by their subcode, the HTTP status each class stands for,
// the one-line fault report, and the test that an answer offered HTTP Digest.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/network_channel.h"
#include "net/transport_status.h"

struct soap;

struct SoapFault {
  int32_t soapError = -1;  // gSOAP's error code of the context; -1 without a context
  int32_t faultClass = 0;  // 0: no fault, no subcode, or one not in the table
  std::string text;
};

// The class of a subcode's local name (the part after its last ':'), 0 when it is not one of the 15.
int32_t FaultClassOfLocalName(std::string_view localName);

SoapFault ClassifySoapFault(soap* context);

// 400, 401, 403, 405, 500 or 501; -1 for class 0, 11 and unknown classes.
int32_t FaultToHttpStatus(const SoapFault& fault);

// The status of an answer that a step cannot go on from and that was no authentication failure: the HTTP
// status its fault stands for, else the answer's own HTTP error status, else an unclassified failure
// (a well-formed answer of another kind than the one asked for comes with 200 and no fault).
ipcam::TransportStatus FailedAnswerStatus(const SoapFault& fault, uint32_t httpStatus);

// A "WWW-Authenticate" field (any letter case) whose value offers Digest.
bool HasDigestChallenge(const ipcam::HttpHeaderField& header);
bool OffersDigest(const std::vector<ipcam::HttpHeaderField>& headers);

inline constexpr std::size_t kFaultMessageLimit = 511;

// Builds the fault line "name: text - message" and passes it to log at level 75; answers the HTTP
// status the fault stands for, or None. Only the name, the text and the device number change the
// result; input and stream numbers are carried for the callers' sake.
ipcam::TransportStatus SoapFaultReporter(soap* context, const std::string& name, const char* text,
                                         int32_t deviceNumber, int32_t inputNumber, int32_t streamNumber,
                                         const std::function<void(int level, const std::string& line)>& log);
