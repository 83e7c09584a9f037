/*
 * Turns a reservation document into a StorageRequest, builds the answer as XML and hands it over
 * on a worker thread. Take runs on the caller's thread and only queues; Run passes the answers to
 * lend_ in the order they were queued. mutex_ guards answers_ and stopping_, while policy_ is
 * const and read without it.
 */
#include "storage_desk.h"

#include <tinyxml2.h>

namespace tessera::standin {

std::optional<StorageRequest> ReadStorageRequest(std::string_view document) {
  tinyxml2::XMLDocument xml;
  if (xml.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = xml.FirstChildElement("Nexo");
  const tinyxml2::XMLElement* storage = root != nullptr ? root->FirstChildElement("Storage") : nullptr;
  const tinyxml2::XMLElement* reservation = storage != nullptr ? storage->FirstChildElement("Reservation") : nullptr;
  if (reservation == nullptr) return std::nullopt;
  const char* guid = reservation->Attribute("GUID");
  const char* command = reservation->Attribute("Command");
  if (guid == nullptr || command == nullptr) return std::nullopt;

  StorageRequest request;
  request.guid = guid;
  // The text has to match exactly: "04" is no request.
  if (std::string_view(command) == "4") {
    request.command = StorageRequest::Command::kReserve;
    const char* space = reservation->Attribute("ReserveGB");
    request.reserveGB = space != nullptr ? space : "";
  } else if (std::string_view(command) == "3") {
    request.command = StorageRequest::Command::kRelease;
  } else {
    return std::nullopt;
  }
  return request;
}

std::optional<std::string> AnswerStorageRequest(const StorageRequest& request, const StoragePolicy& policy) {
  if (request.command != StorageRequest::Command::kReserve) return std::nullopt;
  if (!policy.refuse && policy.root.empty()) return std::nullopt;

  tinyxml2::XMLDocument xml;
  tinyxml2::XMLElement* root = xml.NewElement("Nexo");
  xml.InsertEndChild(root);
  tinyxml2::XMLElement* storage = xml.NewElement("Storage");
  root->InsertEndChild(storage);
  tinyxml2::XMLElement* reservation = xml.NewElement("Reservation");
  storage->InsertEndChild(reservation);
  reservation->SetAttribute("GUID", request.guid.c_str());
  if (policy.refuse) {
    reservation->SetAttribute("ReserveGB", "0");
  } else {
    // The space asked for is granted as asked; a request without a size still gets a size.
    reservation->SetAttribute("ReserveGB", request.reserveGB.empty() ? "1" : request.reserveGB.c_str());
    // With root "/data" and "50" asked for, the answer carries ReserveGB "50", TmpDir "/data/tmp"
    // and OutDir "/data/out".
    reservation->SetAttribute("TmpDir", (policy.root + "/tmp").c_str());
    reservation->SetAttribute("OutDir", (policy.root + "/out").c_str());
  }
  tinyxml2::XMLPrinter printer(nullptr, true);
  xml.Print(&printer);
  return std::string(printer.CStr());
}

// thread_ is declared last, so the members Run uses exist before it starts.
StorageDesk::StorageDesk(StoragePolicy policy, Lend lend)
    : policy_(std::move(policy)), lend_(std::move(lend)), thread_([this] { Run(); }) {}

StorageDesk::~StorageDesk() { Stop(); }

bool StorageDesk::Take(const StorageRequest& request) {
  std::optional<std::string> answer = AnswerStorageRequest(request, policy_);
  if (!answer) return false;
  {
    std::lock_guard lock(mutex_);
    // Tested under the mutex that Stop sets it under, so no answer is queued once Run may have
    // returned.
    if (stopping_) return false;
    answers_.push_back(std::move(*answer));
  }
  wake_.notify_one();
  return true;
}

// The joinable test lets the destructor call this again after an explicit Stop. It must not be
// called from lend_, where the thread would join itself.
void StorageDesk::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void StorageDesk::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !answers_.empty(); });
    // Empty after the wait means stopping_ is set; answers still queued at that point are lent
    // first.
    if (answers_.empty()) return;
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    // lend_ runs unlocked, so a Take made meanwhile, even from within lend_, can queue its answer
    // without a deadlock.
    lock.unlock();
    lend_(std::move(answer));
    lock.lock();
  }
}

}  // namespace tessera::standin
