/*
 * Builds SoapCall objects whose two closures wrap an owner's send and receive bodies with logging,
 * a context check and a catch. The Make variants and MakeTo differ in the opening line and the
 * service address they hand to Build. The closures keep a pointer to the skeleton, and to the
 * service string when there is one, so both must outlive the calls made here.
 */
#include "net/request_skeleton.h"

#include <exception>

#include <fmt/format.h>

#include "host/host_log.h"

namespace tessera::net {

const char* RequestVerb(RequestHalf half) {
  return half == RequestHalf::kSend ? "Preparing request" : "Processing response";
}

std::string RequestSkeleton::PlainLine(RequestHalf half, const char* name) const {
  return fmt::format("{}: {} {}", owner.address, RequestVerb(half), name);
}

std::shared_ptr<SoapCall> RequestSkeleton::Make(SoapRequest request, ReceiveBody receive) const {
  return Build(
      nullptr, std::move(request), [this](RequestHalf half, const char* name) { return PlainLine(half, name); },
      std::move(receive));
}

std::shared_ptr<SoapCall> RequestSkeleton::Make(SoapRequest request, RequestLine line, ReceiveBody receive) const {
  return Build(nullptr, std::move(request), std::move(line), std::move(receive));
}

// The result is null for an empty service, so callers must test it before they use the call.
std::shared_ptr<SoapCall> RequestSkeleton::MakeTo(const std::string& service, SoapRequest request, RequestLine line,
                                                  ReceiveBody receive) const {
  // A request to an empty address would go to whatever the transport makes of it; a camera without the
  // service gets no request at all.
  if (service.empty()) {
    if (owner.log) owner.log(host::kLog50, fmt::format("No service address for {}", request.name));
    return nullptr;
  }
  return Build(&service, std::move(request), std::move(line), std::move(receive));
}

std::shared_ptr<SoapCall> RequestSkeleton::Build(const std::string* service, SoapRequest request, RequestLine line,
                                                 ReceiveBody receive) const {
  const char* name = request.name;
  const char* sendName = request.sendName != nullptr ? request.sendName : name;
  const char* errorName = request.errorName != nullptr ? request.errorName : sendName;
  // The line function is copied here because the receive closure below moves it. The names are
  // kept as bare pointers, so their storage must outlive the call.
  auto sendFunction = [this, service, sendName, errorName, line, tail = std::move(request.sendTail),
                       send = std::move(request.send)](const SoapCall& call) {
    std::string text = line(RequestHalf::kSend, sendName);
    if (!text.empty() && tail) text += tail(call);
    if (!text.empty()) host::LogText(host::kLogInfo, text);
    soap* context = SessionContext();
    // The address is tested again because it may have been emptied between making the call and
    // sending it.
    if (context == nullptr || (service != nullptr && service->empty())) return;
    try {
      static_cast<void>(send(context, call));
    } catch (const std::exception& e) {
      host::LogText(host::kLogError,
                    fmt::format("{}: ERROR Preparing request {} ({})", owner.address, errorName, e.what()));
    }
  };
  auto receiveFunction = [this, name, line = std::move(line), receive = std::move(receive)](const SoapCall& call) {
    ResCode rc;
    // Failure is set first, so a missing context, or a throw before the body sets a status, comes
    // back as a failed call.
    rc.status = ResCode::kFailure;
    rc.message = name;
    host::LogText(host::kLogInfo, line(RequestHalf::kReceive, name));
    if (soap* context = SessionContext()) {
      try {
        receive(context, rc, call);
      } catch (const std::exception& e) {
        host::LogText(host::kLogError,
                      fmt::format("{}: ERROR Processing response {} ({})", owner.address, name, e.what()));
      }
    }
    // Stands outside the catch, so it also runs after a body that threw; an exception from it
    // leaves the receive function.
    if (owner.answered) owner.answered(call, rc);
    return rc;
  };
  return std::make_shared<SoapCall>(request.kind, std::move(sendFunction), std::move(receiveFunction));
}

}  // namespace tessera::net
