#pragma once
// The host's side of storage reservations. The plug-in asks for space with a class-4 document whose
// Nexo/Storage/Reservation element carries a GUID and Command "4" (reserve) or "3" (release); the host
// answers a reservation with a write document naming the granted space and two directories.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tessera::standin {

struct StoragePolicy {
  std::string root;     // grants TmpDir root/tmp and OutDir root/out; empty: reservations go unanswered
  bool refuse = false;  // answers every reservation with ReserveGB "0"
};

struct StorageRequest {
  enum class Command { kReserve, kRelease };
  Command command = Command::kReserve;
  std::string guid;
  std::string reserveGB;  // as the request gave it; empty for a release
};

// Reads a class-4 document; nothing when it is not a storage request (an event document, say).
std::optional<StorageRequest> ReadStorageRequest(std::string_view document);

// The write document that answers a reservation under the policy; nothing for a release, or when the
// policy answers nothing.
std::optional<std::string> AnswerStorageRequest(const StorageRequest& request, const StoragePolicy& policy);

// Lends the answers from a thread of its own: the plug-in's callback must not wait for its own queue.
class StorageDesk {
 public:
  using Lend = std::function<void(std::string document)>;
  StorageDesk(StoragePolicy policy, Lend lend);
  ~StorageDesk();
  StorageDesk(const StorageDesk&) = delete;
  StorageDesk& operator=(const StorageDesk&) = delete;

  const StoragePolicy& Policy() const { return policy_; }
  // Queues the answer to the request, if it has one; answers whether it had.
  bool Take(const StorageRequest& request);
  // Lends what is queued, then lends nothing more.
  void Stop();

 private:
  void Run();

  const StoragePolicy policy_;
  const Lend lend_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> answers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessera::standin
