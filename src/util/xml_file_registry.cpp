#include "util/xml_file_registry.h"

#include <utility>

namespace tessera::util {

void XmlFileRegistry::Acquire(const std::string& name) {
  std::unique_lock lock(mutex_);
  if (names_.contains(name)) {
    ++waiting_;
    released_.wait(lock, [&] { return !names_.contains(name); });
    --waiting_;
  }
  names_.insert(name);
}

void XmlFileRegistry::Release(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    names_.erase(name);
  }
  released_.notify_all();
}

bool XmlFileRegistry::Holds(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name);
}

std::size_t XmlFileRegistry::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

XmlFileRegistry& TinyXmlFileRegistry() {
  static XmlFileRegistry registry;
  return registry;
}

XmlFileRegistry& TinyXml2FileRegistry() {
  static XmlFileRegistry registry;
  return registry;
}

XmlFileGuard::XmlFileGuard(XmlFileRegistry& registry, std::string name)
    : registry_(registry), name_(std::move(name)) {
  registry_.Acquire(name_);
}

XmlFileGuard::~XmlFileGuard() { registry_.Release(name_); }

}  // namespace tessera::util
