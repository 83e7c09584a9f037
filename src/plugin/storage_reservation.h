#pragma once
// The host's answer to a storage reservation, read from a write document. The plug-in instance receives
// it and hands it to the recording retrieval.

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

class TiXmlElement;

class IStorageReservationAnswer {
 public:
  virtual void OnReservationGranted(const boost::uuids::uuid& guid, const std::string& tmpDir,
                                    const std::string& outDir) = 0;
  virtual void OnReservationFailed(const boost::uuids::uuid& guid) = 0;

 protected:
  ~IStorageReservationAnswer() = default;
};

// The reserved space in GB: a decimal number after optional white space, anything after it ignored. A text
// without a number, a negative number or one above 4294967295 reserves nothing (0).
uint64_t ParseReservedSpace(const char* text);

// A UUID in its standard text form, with or without braces and hyphens. Throws std::runtime_error
// ("invalid uuid string") for any other text.
boost::uuids::uuid ParseReservationGuid(const std::string& text);

// Reads the "Reservation" element and tells the answer; an element without "GUID" or "ReserveGB" is ignored,
// and an empty TmpDir or OutDir is a refusal.
void ApplyStorageAnswer(const TiXmlElement& reservation, IStorageReservationAnswer* answer);
