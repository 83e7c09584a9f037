/*
 * Reads header values by cutting them at their separators with SplitFirst, and copies text only
 * into the results. The parameter loops peel one item off the front per round, which shortens the
 * remaining text until it is empty. The functions share no state. Reading and writing are not
 * mirror images: server_port, ssrc and source are read from an answer but not written by
 * FormatTransportHeader.
 */
#include "rtsp/rtsp_headers.h"

#include "rtsp/text_scan.h"
#include "util/strings.h"

namespace tessera::rtsp {
namespace {

// "a" or "a-b"; a single number n stands for n and n + 1, as RFC 2326 allows for ports.
template <typename T>
std::optional<std::pair<T, T>> ParseRange(std::string_view text, uint64_t limit) {
  // The limit must fit T, because the casts below do not check again; the callers pass the maximum
  // of their type.
  std::string_view second;
  const auto a = ParseDecimal(TrimBlanks(SplitFirst(text, '-', second)), limit);
  if (!a) return std::nullopt;
  // Looks for the dash itself rather than for an empty second half, so "5000-" is not taken for a
  // lone number.
  if (text.find('-') == std::string_view::npos) {
    // "5000" gives 5000-5001, while "65535" as a port gives 65535-65535, since adding one would
    // wrap to 0 in the cast.
    const uint64_t next = *a < limit ? *a + 1 : *a;
    return std::pair<T, T>{static_cast<T>(*a), static_cast<T>(next)};
  }
  const auto b = ParseDecimal(TrimBlanks(second), limit);
  if (!b) return std::nullopt;
  return std::pair<T, T>{static_cast<T>(*a), static_cast<T>(*b)};
}

std::optional<PortPair> ParsePorts(std::string_view text) {
  const auto r = ParseRange<uint16_t>(text, UINT16_MAX);
  if (!r) return std::nullopt;
  return PortPair{r->first, r->second};
}

}  // namespace

std::optional<SessionHeader> ParseSessionHeader(std::string_view value) {
  std::string_view params;
  const std::string_view id = TrimBlanks(SplitFirst(value, ';', params));
  if (id.empty() || HasLineBreak(id)) return std::nullopt;
  SessionHeader session{std::string(id), std::nullopt};
  while (!params.empty()) {
    std::string_view rest;
    const std::string_view param = SplitFirst(params, ';', rest);
    params = rest;
    std::string_view v;
    const std::string_view name = TrimBlanks(SplitFirst(param, '=', v));
    if (util::EqualsIgnoreCase(name, "timeout")) {
      // An unreadable timeout leaves the field as it was and keeps the session; of several
      // readable ones the last counts.
      if (const auto t = ParseDecimal(TrimBlanks(v))) session.timeoutSeconds = static_cast<uint32_t>(*t);
    }
  }
  return session;
}

std::optional<TransportHeader> ParseTransportHeader(std::string_view value) {
  std::string_view others;
  // Alternatives after the first comma are dropped, even when the first one turns out to be
  // unsupported.
  std::string_view first = SplitFirst(value, ',', others);
  std::string_view params;
  const std::string protocol = ToUpperAscii(TrimBlanks(SplitFirst(first, ';', params)));
  TransportHeader t;
  if (protocol == "RTP/AVP" || protocol == "RTP/AVP/UDP") {
    t.lower = LowerTransport::kUdp;
  } else if (protocol == "RTP/AVP/TCP") {
    t.lower = LowerTransport::kTcp;
  } else {
    return std::nullopt;
  }
  while (!params.empty()) {
    std::string_view rest;
    const std::string_view param = SplitFirst(params, ';', rest);
    params = rest;
    std::string_view v;
    // Only the name is lowercased; the value keeps its case for destination and source.
    const std::string name = ToLowerAscii(TrimBlanks(SplitFirst(param, '=', v)));
    v = TrimBlanks(v);
    if (name == "multicast") {
      t.multicast = true;
    } else if (name == "unicast") {
      t.multicast = false;
    } else if (name == "interleaved") {
      // Channels must fit one byte: "2" gives 2-3, and "256-257" rejects the whole header.
      const auto r = ParseRange<uint8_t>(v, UINT8_MAX);
      if (!r) return std::nullopt;
      t.interleaved = ChannelPair{r->first, r->second};
    } else if (name == "client_port" || name == "server_port" || name == "port") {
      // The three port parameters share one parse and differ only in the field that receives the
      // pair.
      const auto ports = ParsePorts(v);
      if (!ports) return std::nullopt;
      (name == "client_port" ? t.clientPort : name == "server_port" ? t.serverPort : t.multicastPort) = ports;
    } else if (name == "ssrc") {
      // Some cameras put a blank after "=" or send fewer than eight digits.
      t.ssrc = ParseHex32(v);
      if (!t.ssrc) return std::nullopt;
    } else if (name == "destination") {
      t.destination = std::string(v);
    } else if (name == "source") {
      t.source = std::string(v);
    } else if (name == "ttl") {
      // The limit of 255 makes the narrowing cast below lossless.
      const auto ttl = ParseDecimal(v, UINT8_MAX);
      if (!ttl) return std::nullopt;
      t.ttl = static_cast<uint8_t>(*ttl);
    }
  }
  return t;
}

std::string FormatTransportHeader(const TransportHeader& t) {
  // TCP with channels 0 and 1 gives "RTP/AVP/TCP;unicast;interleaved=0-1".
  std::string out = t.lower == LowerTransport::kTcp ? "RTP/AVP/TCP" : "RTP/AVP";
  out += t.multicast ? ";multicast" : ";unicast";
  // A destination with a line break is left out and the rest of the value is still written.
  if (!t.destination.empty() && !HasLineBreak(t.destination)) out += ";destination=" + t.destination;
  if (t.interleaved)
    out += ";interleaved=" + std::to_string(t.interleaved->rtp) + "-" + std::to_string(t.interleaved->rtcp);
  if (t.clientPort) out += ";client_port=" + std::to_string(t.clientPort->rtp) + "-" + std::to_string(t.clientPort->rtcp);
  if (t.multicastPort)
    out += ";port=" + std::to_string(t.multicastPort->rtp) + "-" + std::to_string(t.multicastPort->rtcp);
  if (t.ttl) out += ";ttl=" + std::to_string(*t.ttl);
  return out;
}

std::vector<std::string> ParsePublicHeader(std::string_view value) {
  std::vector<std::string> methods;
  while (!value.empty()) {
    std::string_view rest;
    const std::string_view method = TrimBlanks(SplitFirst(value, ',', rest));
    value = rest;
    // Empty items are skipped, so "OPTIONS,,PLAY" gives two methods.
    if (!method.empty()) methods.emplace_back(method);
  }
  return methods;
}

// Compares case-sensitively, as RTSP method names are.
bool ListsMethod(const std::vector<std::string>& methods, std::string_view method) {
  for (const auto& m : methods)
    if (m == method) return true;
  return false;
}

}  // namespace tessera::rtsp
