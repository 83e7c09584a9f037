#pragma once
// The libcurl multi executor: every HTTP transfer of the plug-in runs on its one multi handle, driven by
// the processing loop through libcurl's socket interface. libcurl tells it which sockets to watch and
// when its next deadline falls; each socket is a watch on the event loop and the deadline a loop timer,
// so a ready socket or the deadline goes straight to libcurl. A finished transfer reaches its owner as a
// task posted to the timer queue, matched by slot and generation so that a late completion can never
// finish a newer transfer on a reused handle.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "net/curl_handles.h"
#include "net/http_request_executor.h"
#include "net/network_channel.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/liveness.h"

namespace ipcam {

class CCurlHttpRequestExe : public IHttpRequestExecutor {
 public:
  using Completion = std::function<bool(CURLcode)>;

  static constexpr std::size_t kDefaultInitialSlots = 64;
  static constexpr std::size_t kDefaultMaxSlots = 4096;
  static constexpr std::size_t kMinInitialSlots = 16;
  static constexpr std::size_t kGrowStep = 16;

  // The newest executor becomes the process-wide one that GetCurlRequestExecutor answers.
  CCurlHttpRequestExe();
  ~CCurlHttpRequestExe() override;
  CCurlHttpRequestExe(const CCurlHttpRequestExe&) = delete;
  CCurlHttpRequestExe& operator=(const CCurlHttpRequestExe&) = delete;

  bool Perform() override;
  bool Run() override;
  void SetLimits(std::size_t initial, std::size_t max) override;
  SRequestQueueStats GetStats() override;

  // Queue a transfer and answer its id (slot + 1), or -1 when the table is full. The channel's completion
  // calls its OnComplete; a bare handle's completion is the given function. A transfer libcurl refuses to
  // take still completes, with CURLE_FAILED_INIT.
  int Add(std::shared_ptr<INetworkChannel> channel);
  int AddHandle(EasyHandle easy, Completion completion);
  // Ends a transfer without its completion; unknown ids do nothing.
  void Remove(int id);
  bool IsRegistered(const std::shared_ptr<INetworkChannel>& channel, int id) const;

  // The earliest time libcurl wants to be driven again, if any.
  std::optional<tessera::platform::SteadyTime> Deadline() const;
  // Sockets libcurl has the loop watch now.
  std::size_t WatchedSockets() const { return watches_.size(); }

 private:
  struct PendingRequest;
  using Slot = std::unique_ptr<PendingRequest>;

  int Store(Slot request);
  bool EnsureMulti();
  void Release(Slot request);
  void SocketAction(curl_socket_t socket, int events);
  void OnDeadline();
  // Sets the slot's handle up to report to this executor and adds it to the multi handle; a handle that
  // cannot be added finishes at once.
  void AddToMulti(std::size_t slot);
  void ReadFinished();
  // The slot whose unfinished request runs this handle, if any.
  std::optional<std::size_t> RunningSlotOf(CURL* handle) const;
  bool OnDone(std::size_t slot, uint64_t generation, CURLcode code);
  void PostCompletion(std::size_t slot, uint64_t generation, CURLcode code);
  void Log(const std::string& text);

  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* executor, void* socketData);
  static int OnTimer(CURLM* multi, long timeoutMs, void* executor);
  static int OnCloseSocket(void* executor, curl_socket_t socket);

  MultiHandle multi_;
  std::vector<Slot> slots_;
  std::size_t initialSlots_ = kDefaultInitialSlots;
  std::size_t maxSlots_ = kDefaultMaxSlots;
  std::size_t active_ = 0;
  std::size_t maxActive_ = 0;
  uint64_t nextGeneration_ = 1;
  // The sockets libcurl wants watched, and its deadline.
  std::unordered_map<curl_socket_t, std::unique_ptr<tessera::platform::IoWatch>> watches_;
  tessera::platform::LoopTimer deadline_;
  bool timerSet_ = false;
  // libcurl forbids adding and removing handles from inside its own calls; such work waits until the
  // call has returned.
  int libcurlDepth_ = 0;
  std::vector<Slot> released_;
  std::vector<std::size_t> deferredAdds_;
  // Posted completions watch it, so that none runs on a destroyed executor.
  tessera::platform::Liveness liveness_;
};

// The process-wide libcurl executor; std::bad_cast when there is none.
CCurlHttpRequestExe& GetCurlRequestExecutor();

}  // namespace ipcam
