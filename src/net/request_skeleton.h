#pragma once
// The one skeleton of an owner's ONVIF requests. A request is a row, its kind, its name and how it is sent,
// and the owner writes beside the row what its answer does. The skeleton wraps both halves: the line that
// opens each, the gSOAP context of the call the owner's session is handling, the catches that turn a throw
// into a logged error, and, for a request to a named service, the guard that makes no request to a
// service without an address.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "net/soap_call.h"
#include "net/soap_session_api.h"

struct soap;

namespace tessera::net {

// Fills and sends the request on the context. gSOAP's code is not read: the answer decides.
using SendBody = std::function<int(soap* context, const SoapCall& call)>;
// Reads the answer from the context, classifies it and acts on it; rc starts failed, with the request's
// name as its message.
using ReceiveBody = std::function<void(soap* context, ResCode& rc, const SoapCall& call)>;

// What follows the send's line, read from the call; it must not throw.
using SendLineTail = std::function<std::string(const SoapCall& call)>;

// One request as its owner's table gives it. The name is the answer's message and the name in the lines
// of both halves, unless the send's lines give another; the send's error line names the send unless it
// is given a name of its own.
struct SoapRequest {
  SoapCallKind kind;
  const char* name;
  SendBody send;
  const char* sendName = nullptr;
  const char* errorName = nullptr;
  SendLineTail sendTail = {};
};

enum class RequestHalf { kSend, kReceive };
// "Preparing request" or "Processing response", the words of the lines of the half.
const char* RequestVerb(RequestHalf half);

// The line that opens a half of a request in the owner's words, given the name of that half; an empty
// text is no line.
using RequestLine = std::function<std::string(RequestHalf half, const char* name)>;

// What the skeleton uses of the owner of the requests. The address and the session are the owner's own
// and outlive every call made for it.
struct RequestOwner {
  const std::string& address;  // the camera address that begins the lines
  const std::unique_ptr<onvif::ISoapSession>& session;
  // The owner's log, which puts its own prefix before the text of a request it does not make.
  std::function<void(int level, const std::string& text)> log = {};
  // Runs after each answer has been handled, whatever the handling came to.
  std::function<void(const SoapCall& call, const ResCode& rc)> answered = {};
};

class RequestSkeleton {
 public:
  explicit RequestSkeleton(RequestOwner owner) : owner(std::move(owner)) {}
  RequestSkeleton(const RequestSkeleton&) = delete;
  RequestSkeleton& operator=(const RequestSkeleton&) = delete;

  // "<address>: Preparing request <name>" and "<address>: Processing response <name>".
  std::string PlainLine(RequestHalf half, const char* name) const;

  // The call of the request, its halves opened by the plain lines or by the owner's.
  std::shared_ptr<SoapCall> Make(SoapRequest request, ReceiveBody receive) const;
  std::shared_ptr<SoapCall> Make(SoapRequest request, RequestLine line, ReceiveBody receive) const;
  // The call of a request to the service: none, and the owner's line "No service address for <name>" at
  // level 50, while the service has no address; a send that finds the address gone sends nothing.
  std::shared_ptr<SoapCall> MakeTo(const std::string& service, SoapRequest request, RequestLine line,
                                   ReceiveBody receive) const;

 private:
  std::shared_ptr<SoapCall> Build(const std::string* service, SoapRequest request, RequestLine line,
                                  ReceiveBody receive) const;
  soap* SessionContext() const { return owner.session ? owner.session->Context() : nullptr; }

  RequestOwner owner;
};

// The send of a request that a proxy of the binding makes through its generated send function, to the
// address as it stands when the call goes out. Fill, given the request (and the call, when it takes it),
// sets what the request carries; whatever it points at must live as long as the owner's state.
template <typename Proxy, typename Request, typename Fill>
SendBody SendTo(int (Proxy::*send)(const char*, const char*, Request*), const std::string& address, Fill fill) {
  return [send, &address, fill](soap* context, const SoapCall& call) {
    Request request;
    if constexpr (std::is_invocable_v<const Fill&, Request&, const SoapCall&>) {
      fill(request, call);
    } else {
      fill(request);
    }
    return (Proxy(context).*send)(address.c_str(), nullptr, &request);
  };
}

template <typename Proxy, typename Request>
SendBody SendTo(int (Proxy::*send)(const char*, const char*, Request*), const std::string& address) {
  return SendTo(send, address, [](Request&) {});
}

// The receive half that a member function of the owner writes out.
template <typename Owner>
ReceiveBody ReceiveBy(Owner* owner, void (Owner::*handle)(soap*, ResCode&, const SoapCall&)) {
  return [owner, handle](soap* context, ResCode& rc, const SoapCall& call) { (owner->*handle)(context, rc, call); };
}

}  // namespace tessera::net
