#pragma once
// Opens the plug-in library with dlopen and finds its seven entry points, as a host does. The library stays
// loaded until the process ends: a host never unloads it.

#include <string>

#include "tessera/host_abi.h"

namespace tessera::standin {

struct EntryPoints {
  decltype(&::Load) load = nullptr;
  decltype(&::Unload) unload = nullptr;
  decltype(&::Open) open = nullptr;
  decltype(&::Close) close = nullptr;
  decltype(&::Read) read = nullptr;
  decltype(&::Write) write = nullptr;
  decltype(&::IOCTL) ioctl = nullptr;
};

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // True when the library opened and every entry point was found; otherwise Error says why.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const EntryPoints& Entry() const { return entry_; }

 private:
  EntryPoints entry_;
  std::string error_;
};

}  // namespace tessera::standin
