/*
 * Opens a shared library and resolves its entry points in the constructor; a failure at either
 * step leaves its reason in error_, which Ok tests.
 */
#include "plugin_library.h"

#include <dlfcn.h>

namespace tessera::standin {

namespace {

template <typename Function>
bool Find(void* handle, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function == nullptr) error = std::string("the library has no entry point ") + name;
  return function != nullptr;
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NOW binds undefined symbols here, so an unresolved one fails the open rather than a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "dlopen failed on " + path;
    return;
  }
  // The chain stops at the first missing name: error_ keeps that one, and the pointers after it
  // stay null.
  Find(handle, "Load", entry_.load, error_) && Find(handle, "Unload", entry_.unload, error_) &&
      Find(handle, "Open", entry_.open, error_) && Find(handle, "Close", entry_.close, error_) &&
      Find(handle, "Read", entry_.read, error_) && Find(handle, "Write", entry_.write, error_) &&
      Find(handle, "IOCTL", entry_.ioctl, error_);
}

}  // namespace tessera::standin
