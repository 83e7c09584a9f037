#pragma once
// The names of the XML files being loaded or saved at this moment, one registry per XML library, so
// that two threads never load or save the same file at once. A guard holds a name for its lifetime.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace tessera::util {

// Names are taken exactly as given: "a.xml" and "./a.xml" are two names.
class XmlFileRegistry {
 public:
  // Waits while the name is held by someone else, then holds it. A thread must not acquire a name it
  // already holds: it would wait for itself.
  void Acquire(const std::string& name);
  void Release(const std::string& name);

  bool Holds(const std::string& name) const;
  // How many callers are waiting for a name.
  std::size_t Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> names_;
  std::size_t waiting_ = 0;
};

// The registries of the two XML libraries: loads and saves through different libraries do not wait
// for each other.
XmlFileRegistry& TinyXmlFileRegistry();
XmlFileRegistry& TinyXml2FileRegistry();

// Holds one file name in a registry from construction to destruction.
class XmlFileGuard {
 public:
  XmlFileGuard(XmlFileRegistry& registry, std::string name);
  ~XmlFileGuard();
  XmlFileGuard(const XmlFileGuard&) = delete;
  XmlFileGuard& operator=(const XmlFileGuard&) = delete;

 private:
  XmlFileRegistry& registry_;
  std::string name_;
};

}  // namespace tessera::util
