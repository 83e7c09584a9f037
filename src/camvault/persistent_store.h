#pragma once
// Where the scheduler keeps its open gaps and its queue across restarts.

#include <cstdint>

#include "camvault/retrieve_operation.h"

namespace ipcam {

class IPersistentStore {
 public:
  // Sorts the records in place and writes both lists; may throw a standard exception.
  virtual void Save(DisconnectRecords& records, const RetrieveQueue& queue) = 0;
  // Appends what is stored; may throw a standard exception after having appended part of it.
  virtual void Load(DisconnectRecords& records, RetrieveQueue& queue) = 0;
  // The system clock, ns since 1970.
  virtual int64_t Now() = 0;
  virtual ~IPersistentStore() = default;
};

}  // namespace ipcam
