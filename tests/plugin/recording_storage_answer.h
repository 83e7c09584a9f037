#pragma once
// Records what the recording retrieval is told of the host's storage answers, one line a call.

#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "plugin/storage_reservation.h"

namespace tessera::testing {

class RecordingStorageAnswer : public IStorageReservationAnswer {
 public:
  void OnReservationGranted(const boost::uuids::uuid& guid, const std::string& tmpDir,
                            const std::string& outDir) override {
    calls.push_back("granted " + boost::uuids::to_string(guid) + " " + tmpDir + " " + outDir);
  }
  void OnReservationFailed(const boost::uuids::uuid& guid) override {
    calls.push_back("failed " + boost::uuids::to_string(guid));
  }
  std::vector<std::string> calls;
};

}  // namespace tessera::testing
