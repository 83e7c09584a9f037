#include "request_record.h"

#include <cstdio>

#include "util/strings.h"

namespace tessera::camera {
namespace {

std::string Unquote(std::string_view text) {
  std::string value = util::Trim(text);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string SoapActionOf(const HttpRequest& request) {
  if (const auto action = request.Header("SOAPAction")) return Unquote(*action);
  const auto type = request.Header("Content-Type");
  if (!type) return {};
  std::string_view rest = *type;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view part = rest.substr(0, semicolon);
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && util::EqualsIgnoreCase(util::Trim(part.substr(0, equals)), "action"))
      return Unquote(part.substr(equals + 1));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return {};
}

std::string FormatRequestLine(const RecordedRequest& request) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.arrival.time_since_epoch()).count();
  char line[512];
  std::snprintf(line, sizeof line, "%lld.%03lld port %u conn %llu %s %s %d", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000), static_cast<unsigned>(request.port),
                static_cast<unsigned long long>(request.connection),
                request.operation.empty() ? ("(" + request.method + " " + request.target + ")").c_str()
                                          : request.operation.c_str(),
                std::string(AuthKindName(request.auth)).c_str(), request.status);
  return line;
}

}  // namespace tessera::camera
