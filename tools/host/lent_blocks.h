#pragma once
// The blocks the host lends the plug-in through Write and IOCTL. Each stays untouched until the plug-in
// releases it (class 512); the releases of every block are counted so that a lost or doubled one shows.

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "options.h"
#include "plugin_library.h"
#include "tessera/host_abi.h"

namespace tessera::standin {

class LentBlocks {
 public:
  // Lends the document through IOCTL (kind 2) or Write (to its target); answers whether the plug-in took it.
  bool Lend(LentDocument document, const EntryPoints& entry);
  // Counts one release of the block whose data starts at the pointer; false when no block starts there.
  bool CountRelease(const void* data);
  // Prints one line per document and one per target of raw blocks; answers whether every taken block was
  // released exactly once and no other block at all.
  bool Summarise(std::FILE* out) const;

 private:
  struct Block {
    LentDocument document;
    HostDataBlock write{};
    HostWriteStatus writeStatus{};
    HostIoctlBlock ioctl{};
    HostIoctlStatus ioctlStatus{};
    bool taken = false;
    int releases = 0;
  };

  mutable std::mutex mutex_;
  std::deque<Block> blocks_;  // a deque keeps every block where it was lent
  std::map<const void*, Block*> byData_;
};

}  // namespace tessera::standin
