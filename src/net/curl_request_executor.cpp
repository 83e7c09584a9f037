#include "net/curl_request_executor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/readiness.h"
#include "util/delayed_executor.h"

namespace ipcam {
namespace {

CCurlHttpRequestExe* processExecutor = nullptr;

// The slot a handle runs in, kept as the handle's private note (slot + 1, so that no note is 0).
char* SlotNote(std::size_t slot) { return reinterpret_cast<char*>(static_cast<std::uintptr_t>(slot) + 1); }

}  // namespace

struct CCurlHttpRequestExe::PendingRequest {
  EasyHandle easy;
  std::shared_ptr<INetworkChannel> channel;
  MultiHandle multi;
  Completion completion;
  CURL* handle = nullptr;
  uint64_t generation = 0;
  bool added = false;     // in the multi handle
  bool finished = false;  // its completion is posted

  ~PendingRequest() {
    if (added) curl_multi_remove_handle(multi.get(), handle);
  }
};

CCurlHttpRequestExe::CCurlHttpRequestExe() { processExecutor = this; }

CCurlHttpRequestExe::~CCurlHttpRequestExe() {
  if (processExecutor == this) processExecutor = nullptr;
  liveness_.End();
  slots_.clear();
  released_.clear();
  // Closes the cached connections, which reach OnCloseSocket while the members still exist.
  multi_.reset();
  watches_.clear();
  deadline_.Cancel();
}

CCurlHttpRequestExe& GetCurlRequestExecutor() {
  if (!processExecutor) throw std::bad_cast();
  return *processExecutor;
}

std::unique_ptr<IHttpRequestExecutor> CreateHttpRequestExecutor(const std::string& /*name*/) {
  return std::make_unique<CCurlHttpRequestExe>();
}

bool CCurlHttpRequestExe::EnsureMulti() {
  if (multi_) return true;
  CURLM* multi = curl_multi_init();
  if (!multi) return false;
  multi_ = MultiHandle(multi, [](CURLM* handle) { curl_multi_cleanup(handle); });
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CCurlHttpRequestExe::OnSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CCurlHttpRequestExe::OnTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  return true;
}

int CCurlHttpRequestExe::Add(std::shared_ptr<INetworkChannel> channel) {
  if (!channel) return -1;
  auto request = std::make_unique<PendingRequest>();
  const std::any handle = channel->GetHandle();
  const auto* raw = std::any_cast<void*>(&handle);
  request->handle = raw ? static_cast<CURL*>(*raw) : nullptr;
  std::weak_ptr<INetworkChannel> weak = channel;
  request->channel = std::move(channel);
  request->completion = [weak](CURLcode code) {
    auto held = weak.lock();
    if (!held) return false;
    return !held->OnComplete(code);
  };
  return Store(std::move(request));
}

int CCurlHttpRequestExe::AddHandle(EasyHandle easy, Completion completion) {
  auto request = std::make_unique<PendingRequest>();
  request->handle = easy.get();
  request->easy = std::move(easy);
  request->completion = std::move(completion);
  return Store(std::move(request));
}

int CCurlHttpRequestExe::Store(Slot request) {
  if (!EnsureMulti()) return -1;
  if (slots_.empty() && initialSlots_ != 0) slots_.resize(std::min(initialSlots_, maxSlots_));
  auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  if (free == slots_.end()) {
    if (slots_.size() >= maxSlots_) return -1;
    const std::size_t first = slots_.size();
    slots_.resize(first + std::min(kGrowStep, maxSlots_ - first));
    free = slots_.begin() + static_cast<std::ptrdiff_t>(first);
  }
  const std::size_t slot = static_cast<std::size_t>(free - slots_.begin());
  request->multi = multi_;
  request->generation = nextGeneration_++;
  slots_[slot] = std::move(request);
  ++active_;
  maxActive_ = std::max(maxActive_, active_);

  if (libcurlDepth_ > 0) {
    deferredAdds_.push_back(slot);
    return static_cast<int>(slot + 1);
  }
  AddToMulti(slot);
  return static_cast<int>(slot + 1);
}

void CCurlHttpRequestExe::AddToMulti(std::size_t slot) {
  PendingRequest& request = *slots_[slot];
  if (request.handle) {
    curl_easy_setopt(request.handle, CURLOPT_CLOSESOCKETFUNCTION, &CCurlHttpRequestExe::OnCloseSocket);
    curl_easy_setopt(request.handle, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(request.handle, CURLOPT_PRIVATE, SlotNote(slot));
    request.added = curl_multi_add_handle(multi_.get(), request.handle) == CURLM_OK;
  }
  if (!request.added) {
    request.finished = true;
    PostCompletion(slot, request.generation, CURLE_FAILED_INIT);
  }
}

void CCurlHttpRequestExe::Release(Slot request) {
  if (!request) return;
  if (libcurlDepth_ > 0)
    released_.push_back(std::move(request));
  else
    request.reset();
}

void CCurlHttpRequestExe::Remove(int id) {
  if (id < 1 || static_cast<std::size_t>(id) > slots_.size()) return;
  Slot& slot = slots_[static_cast<std::size_t>(id - 1)];
  if (!slot) return;
  --active_;
  Release(std::move(slot));
}

bool CCurlHttpRequestExe::IsRegistered(const std::shared_ptr<INetworkChannel>& channel, int id) const {
  if (!channel || id < 1 || static_cast<std::size_t>(id) > slots_.size()) return false;
  const Slot& slot = slots_[static_cast<std::size_t>(id - 1)];
  if (!slot) return false;
  const std::any handle = channel->GetHandle();
  const auto* raw = std::any_cast<void*>(&handle);
  return raw && *raw == slot->handle;
}

void CCurlHttpRequestExe::SocketAction(curl_socket_t socket, int events) {
  int running = 0;
  ++libcurlDepth_;
  curl_multi_socket_action(multi_.get(), socket, events, &running);
  --libcurlDepth_;
  if (libcurlDepth_ > 0) return;

  released_.clear();
  auto adds = std::move(deferredAdds_);
  deferredAdds_.clear();
  for (std::size_t slot : adds) {
    if (slot < slots_.size() && slots_[slot] && !slots_[slot]->added && !slots_[slot]->finished) AddToMulti(slot);
  }
}

bool CCurlHttpRequestExe::Perform() {
  // Sockets and the deadline reach libcurl from the loop; what is left is to post what finished.
  if (!multi_ || active_ == 0) return false;
  ReadFinished();
  return false;
}

std::optional<tessera::platform::SteadyTime> CCurlHttpRequestExe::Deadline() const {
  if (!deadline_.Pending()) return std::nullopt;
  return deadline_.Due();
}

void CCurlHttpRequestExe::OnDeadline() {
  if (!multi_) return;
  timerSet_ = false;
  SocketAction(CURL_SOCKET_TIMEOUT, 0);
  if (!timerSet_ && active_ > 0) {
    // libcurl reports a deadline only when it changes; when it kept the old one (its clock had not
    // reached it yet), ask again so that the transfer is not left without a timer.
    long timeoutMs = -1;
    curl_multi_timeout(multi_.get(), &timeoutMs);
    OnTimer(multi_.get(), timeoutMs, this);
  }
  ReadFinished();
}

bool CCurlHttpRequestExe::Run() { return Perform(); }

void CCurlHttpRequestExe::SetLimits(std::size_t initial, std::size_t max) {
  initialSlots_ = std::max(initial, kMinInitialSlots);
  maxSlots_ = max;
}

SRequestQueueStats CCurlHttpRequestExe::GetStats() {
  SRequestQueueStats stats;
  stats.active = static_cast<uint32_t>(active_);
  stats.maxActive = static_cast<uint32_t>(maxActive_);
  stats.size = static_cast<uint32_t>(slots_.size());
  stats.limit = static_cast<uint32_t>(maxSlots_);
  stats.low = stats.size;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    ++stats.inUse;
    stats.low = std::min(stats.low, static_cast<uint32_t>(i));
    stats.high = static_cast<uint32_t>(i);
  }
  return stats;
}

void CCurlHttpRequestExe::ReadFinished() {
  if (!multi_) return;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    if (const auto slot = RunningSlotOf(message->easy_handle)) {
      PendingRequest& request = *slots_[*slot];
      request.finished = true;
      PostCompletion(*slot, request.generation, message->data.result);
    }
  }
}

std::optional<std::size_t> CCurlHttpRequestExe::RunningSlotOf(CURL* handle) const {
  const auto runs = [&](std::size_t slot) {
    return slot < slots_.size() && slots_[slot] && !slots_[slot]->finished && slots_[slot]->handle == handle;
  };
  char* note = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &note);
  if (note != nullptr) {
    const auto named = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(note) - 1);
    if (runs(named)) return named;
  }
  // The handle names its slot; the walk is for a handle whose note another user of it changed.
  for (std::size_t slot = 0; slot < slots_.size(); ++slot)
    if (runs(slot)) return slot;
  return std::nullopt;
}

void CCurlHttpRequestExe::PostCompletion(std::size_t slot, uint64_t generation, CURLcode code) {
  GetDelayedExecutor().Post([this, alive = liveness_.Watch(), slot, generation, code]() {
    return alive ? OnDone(slot, generation, code) : false;
  });
}

bool CCurlHttpRequestExe::OnDone(std::size_t slot, uint64_t generation, CURLcode code) {
  if (slot >= slots_.size() || !slots_[slot] || slots_[slot]->generation != generation) return false;
  Completion completion = slots_[slot]->completion;
  Slot request = std::move(slots_[slot]);
  --active_;
  // The slot is free and the handle out of the multi handle before the owner hears of the end, so
  // that the owner may start its next transfer at once.
  Release(std::move(request));
  try {
    return completion(code);
  } catch (const std::exception& error) {
    Log(std::string("Error '") + error.what() + "' processing HTTP response.");
    return false;
  }
}

void CCurlHttpRequestExe::Log(const std::string& text) {
  if (logCallback) logCallback(text);
}

int CCurlHttpRequestExe::OnSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* executor,
                                  void* /*socketData*/) {
  auto* self = static_cast<CCurlHttpRequestExe*>(executor);
  if (what == CURL_POLL_REMOVE) {
    self->watches_.erase(socket);
    return 0;
  }
  using namespace tessera::platform;
  // Errors are always wanted, as select's exception set reported them.
  uint32_t conditions = kIoException;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) conditions |= kIoReadable;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) conditions |= kIoWritable;
  auto& watch = self->watches_[socket];
  if (!watch) {
    watch = std::make_unique<IoWatch>();
    // A burst of answers (every camera's event poll ending at once) gives way to the streams.
    watch->SetDeferrable(true);
  }
  if (watch->Active() && watch->Fd() == socket) {
    watch->SetConditions(conditions);
  } else {
    watch->Watch(socket, conditions, [self, socket](uint32_t ready) {
      int events = 0;
      if (ready & kIoReadable) events |= CURL_CSELECT_IN;
      if (ready & kIoWritable) events |= CURL_CSELECT_OUT;
      if (ready & kIoException) events |= CURL_CSELECT_ERR;
      self->SocketAction(socket, events);
      self->ReadFinished();
    });
  }
  return 0;
}

int CCurlHttpRequestExe::OnTimer(CURLM* /*multi*/, long timeoutMs, void* executor) {
  auto* self = static_cast<CCurlHttpRequestExe*>(executor);
  self->timerSet_ = true;
  if (timeoutMs < 0)
    self->deadline_.Cancel();
  else
    self->deadline_.After(std::chrono::milliseconds(timeoutMs), [self] { self->OnDeadline(); });
  return 0;
}

int CCurlHttpRequestExe::OnCloseSocket(void* executor, curl_socket_t socket) {
  // The watch goes before the descriptor, so that a new descriptor of the same number starts afresh.
  auto* self = static_cast<CCurlHttpRequestExe*>(executor);
  if (self) self->watches_.erase(socket);
  return tessera::platform::CloseDescriptor(socket);
}

}  // namespace ipcam
