#include "net/soap_context_pool.h"

#include <cstddef>
#include <vector>

namespace onvif {
namespace {

// A session holds a context only while it builds a request or reads an answer, so a thread seldom has more
// than one at a time.
constexpr std::size_t kKeptContexts = 2;

class KeptContexts {
 public:
  KeptContexts() { kept_.reserve(kKeptContexts); }
  ~KeptContexts() {
    // Already detached: the destructor finds the context ended and only the memory goes.
    for (soap* context : kept_) delete context;
  }
  KeptContexts(const KeptContexts&) = delete;
  KeptContexts& operator=(const KeptContexts&) = delete;

  soap* Take() {
    if (kept_.empty()) return nullptr;
    soap* context = kept_.back();
    kept_.pop_back();
    return context;
  }
  bool Keep(soap* context) {
    if (kept_.size() >= kKeptContexts) return false;
    kept_.push_back(context);
    return true;
  }

 private:
  std::vector<soap*> kept_;
};

KeptContexts& ThreadContexts() {
  static thread_local KeptContexts contexts;
  return contexts;
}

}  // namespace

soap* TakeSoapContext(soap_mode mode) {
  soap* context = ThreadContexts().Take();
  if (context == nullptr) return soap_new1(mode);
  soap_init1(context, mode);
  return context;
}

void ReturnSoapContext(soap* context) {
  if (context == nullptr) return;
  soap_destroy(context);
  soap_end(context);
  soap_done(context);
  if (!ThreadContexts().Keep(context)) delete context;
}

}  // namespace onvif
