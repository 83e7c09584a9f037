/*
 * Gathers documents, events, log lines and frames into one record per device, and renders the
 * records as a text table. Only a document creates a device, so events, log lines about a camera
 * and frames are dropped until one has named it. Transport lines are the exception: they are kept
 * by display name and matched to a channel when the table is written. Reasons for failure compete
 * by rank, so the table shows the most telling one. One mutex guards all of this, and the private
 * helpers that touch it expect their caller to hold it.
 */
#include "camera_summary.h"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <algorithm>
#include <charconv>

namespace tessera::standin {
namespace {

constexpr uint32_t kStreamShift = 28;
constexpr uint32_t kDeviceShift = 8;
constexpr uint32_t kByte = 0xff;
constexpr int32_t kUnauthorized = 401;
constexpr int32_t kFirstHttpError = 400;
constexpr int32_t kLastHttpError = 599;
// These two are statuses in a "Network Error" log line; the libcurl codes below are a separate
// numbering, read from other lines.
constexpr int32_t kFailedToConnect = 1;
constexpr int32_t kTimedOut = 2;
constexpr int kCurlCouldNotResolve = 6;
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlTimedOut = 28;

// How telling a reason is: libcurl's own words beat the request's summary line, which beats a status.
enum Rank : int { kFromStatus = 1, kFromRequest = 2, kFromLibcurl = 3, kFromAnswer = 4 };

// Reads the number at the start of the text and ignores what follows, so "28) after" gives 28. No
// leading digits, or a value too large for 64 bits, gives nothing.
std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::string Attribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

int IntAttribute(const tinyxml2::XMLElement& element, const char* name, int fallback) {
  return element.IntAttribute(name, fallback);
}

// What a transport's short name means to a reader.
std::string TransportWords(std::string_view name) {
  if (name == "rtspt") return "RTSP interleaved (TCP)";
  if (name == "rtspu") return "RTP over UDP";
  if (name == "rtsph") return "RTSP over HTTP";
  if (name == "rtsphs") return "RTSP over HTTPS";
  if (name == "rtsp") return "RTSP";
  if (name == "http") return "HTTP";
  return std::string(name);
}

// 401 has to be tested before the range 400 to 599 that contains it, or refused credentials would
// read as "not an ONVIF service".
std::string StatusWords(int32_t status) {
  if (status == kUnauthorized) return "credentials refused";
  if (status >= kFirstHttpError && status <= kLastHttpError) return "not an ONVIF service";
  if (status == 2) return "could not connect";
  if (status == 10060) return "timed out";
  if (status == 12000) return "connection lost";
  if (status >= 158 && status <= 188) return "TLS failure";
  return fmt::format("status {}", status);
}

// Control bytes become '?', so a line break in a camera's name or a log line cannot split a row of
// the summary. Bytes from 0x80 up are kept, which leaves UTF-8 whole; the cast is needed because a
// signed char would make them negative and thus less than 0x20.
std::string Shown(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The document's "Devices" element, or null when the text does not parse or has none.
const tinyxml2::XMLElement* DevicesElement(tinyxml2::XMLDocument& document, std::string_view xml) {
  // The element returned belongs to the caller's document and is valid only as long as that lives.
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return nullptr;
  const tinyxml2::XMLElement* root = document.RootElement();
  return root ? root->FirstChildElement("Devices") : nullptr;
}

}  // namespace

// Only bits 16 to 23 of the plug-in's id are kept, and device and input are cut to a byte each.
// Plug-in id 0x50000, device 3, input 1, stream 2 give 0x20050301.
uint64_t ChannelIdOf(uint64_t pluginId, uint32_t device, uint32_t input, uint32_t stream) {
  return (pluginId & (kByte << 16)) | static_cast<uint64_t>(stream) << kStreamShift | (device & kByte) << kDeviceShift |
         (input & kByte);
}

// Merges a document into what is known: an attribute that is missing leaves the earlier value, so
// a partial document can add to a fuller one. Text that does not parse changes nothing.
void CameraSummary::Document(std::string_view xml) {
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* devices = DevicesElement(document, xml);
  if (devices == nullptr) return;
  std::lock_guard lock(mutex_);
  // Set before the devices are walked, because the channel ids made below contain it.
  pluginId_ = static_cast<uint64_t>(devices->Int64Attribute("ID", static_cast<int64_t>(pluginId_)));
  for (auto* element = devices->FirstChildElement("Device"); element; element = element->NextSiblingElement("Device")) {
    const int number = IntAttribute(*element, "Number", 0);
    // A missing Number reads as 0, so device 0 never enters the map.
    if (number <= 0) continue;
    // An address that is present but empty removes the device, with its channels and its failure;
    // an element without the attribute is an ordinary update.
    if (element->Attribute("ipAddress") != nullptr && Attribute(*element, "ipAddress").empty()) {
      devices_.erase(static_cast<uint32_t>(number));
      continue;
    }
    Device& device = devices_[static_cast<uint32_t>(number)];
    // The plug-in's lines name the camera by its address without the options after a '#'.
    if (const std::string address = Attribute(*element, "ipAddress"); !address.empty())
      device.address = address.substr(0, address.find('#'));
    if (element->Attribute("Port")) device.port = Attribute(*element, "Port");
    if (element->Attribute("OEM")) device.oem = Attribute(*element, "OEM");
    if (element->Attribute("Name")) device.model = Attribute(*element, "Name");
    if (element->Attribute("Serial")) device.serial = Attribute(*element, "Serial");
    if (element->Attribute("Firmware")) device.firmware = Attribute(*element, "Firmware");
    // The first stream of each input, then the further streams, each a Context element of its own.
    const auto name = [&](const tinyxml2::XMLElement& holder, uint32_t stream) {
      // Inputs is a count, so Inputs="2" names inputs 0 and 1 of this stream. The mark is set and
      // never taken back while the device exists, even if a later document lists fewer inputs.
      const tinyxml2::XMLElement* video = holder.FirstChildElement("Video");
      if (video == nullptr) return;
      for (int input = 0; input < IntAttribute(*video, "Inputs", 0); ++input)
        device.channels[ChannelIdOf(pluginId_, number, input, stream)].named = true;
    };
    name(*element, 0);
    for (auto* context = element->FirstChildElement("Context"); context;
         context = context->NextSiblingElement("Context")) {
      const int stream = IntAttribute(*context, "Number", 0);
      // Stream 0 is the Device element itself, so a Context with number 0 or none is passed over.
      if (stream > 0) name(*context, static_cast<uint32_t>(stream));
    }
  }
}

void CameraSummary::Event(std::string_view xml) {
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* devices = DevicesElement(document, xml);
  if (devices == nullptr) return;
  std::lock_guard lock(mutex_);
  for (auto* element = devices->FirstChildElement("Device"); element; element = element->NextSiblingElement("Device")) {
    // A missing Number reads as 0, which is never a key of the map, so such an element is skipped
    // like an unknown device.
    const auto found = devices_.find(static_cast<uint32_t>(IntAttribute(*element, "Number", 0)));
    if (found == devices_.end()) continue;
    Device& device = found->second;
    // The device's own status; a stream's sits in its Channel element.
    if (element->Attribute("Status") && !element->Attribute("TransportStatus")) {
      device.status = IntAttribute(*element, "Status", device.status);
      // Zero and negative values are no failure. The whole event text is kept as the evidence that
      // the summary quotes.
      if (device.status > 0) NoteFailure(device, kFromStatus, StatusWords(device.status), std::string(xml));
    }
    // The attribute's presence is enough, whatever its value: even an error status means that
    // something answered over HTTP. Clearing the wait keeps Settled from counting the device as
    // given up.
    if (element->Attribute("HttpStatus")) {
      device.reachedOverHttp = true;
      device.waitsToReconnect = false;
    }
  }
}

// An equal rank replaces, so the latest of equally telling reasons stands, while a lower one is
// dropped: "refused" from libcurl outlasts a later bare status. Nothing clears a failure short of
// removing the device.
void CameraSummary::NoteFailure(Device& device, int rank, std::string reason, std::string line) {
  if (rank < device.failure.rank) return;
  device.failure = {rank, std::move(reason), std::move(line)};
}

CameraSummary::Device* CameraSummary::DeviceOfLine(std::string_view text) {
  Device* found = nullptr;
  for (auto& [number, device] : devices_) {
    if (device.address.empty() || !text.starts_with(device.address)) continue;
    const std::string_view rest = text.substr(device.address.size());
    // The address must be followed by a colon or a space, or a camera at cam1 would claim the
    // lines of cam10.
    if (!rest.starts_with(":") && !rest.starts_with(" ")) continue;
    if (found != nullptr) return nullptr;  // several cameras behind one address: the line names none of them
    found = &device;
  }
  return found;
}

void CameraSummary::LogLine(uint64_t level, std::string_view text) {
  // The sender's length may count a terminating zero, which would defeat the ends_with test below.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::lock_guard lock(mutex_);
  constexpr std::string_view kUsing = ": Using Transport (";
  // These lines begin with a stream's display name and not an address, so they are handled before
  // the device lookup and kept even when no device matches. "Oem Model (1): Using Transport
  // (rtspu)." stores rtspu under "Oem Model (1)".
  if (const auto at = text.find(kUsing); at != std::string_view::npos && text.ends_with(").")) {
    // The 2 is the closing ")."; as kUsing ends in an opening bracket, that ending lies wholly
    // behind it and the length cannot drop below zero.
    const std::string_view name = text.substr(at + kUsing.size(), text.size() - 2 - at - kUsing.size());
    transports_[std::string(text.substr(0, at))] = std::string(name);
    return;
  }
  Device* device = DeviceOfLine(text);
  if (device == nullptr) return;
  const std::string line = fmt::format("log {}: {}", level, text);
  // A retry notice says nothing of the cause, so it sets the flag and leaves the failure alone.
  if (text.find("Retrying device connection in") != std::string_view::npos) {
    device->waitsToReconnect = true;
    return;
  }
  constexpr std::string_view kNetworkError = "- Network Error : ";
  if (const auto at = text.find(kNetworkError); at != std::string_view::npos) {
    // When no number can be read the optional equals neither constant, and the reason falls to
    // "connection lost".
    const auto status = Number(text.substr(at + kNetworkError.size()));
    const std::string reason = status == kFailedToConnect ? "refused"
                               : status == kTimedOut      ? "timed out"
                                                          : "connection lost";
    NoteFailure(*device, kFromRequest, reason, line);
    return;
  }
  constexpr std::string_view kLibcurl = "(libcurl code ";
  // The last mention in the line is the one read. A code other than the three below, or an
  // unreadable one, stays "connection lost".
  if (const auto at = text.rfind(kLibcurl); at != std::string_view::npos) {
    const auto code = Number(text.substr(at + kLibcurl.size()));
    std::string reason = "connection lost";
    if (code == kCurlCouldNotResolve) reason = "name not resolved";
    if (code == kCurlCouldNotConnect) reason = "refused";
    if (code == kCurlTimedOut) reason = "timed out";
    NoteFailure(*device, kFromLibcurl, reason, line);
    return;
  }
  // What is left comes from the camera's answers and takes the highest rank. A fault counts only
  // while no HTTP status has been seen for the device; after that it no longer suggests a wrong
  // kind of service.
  if (text.find("AUTHSTATE -> Denied") != std::string_view::npos) {
    NoteFailure(*device, kFromAnswer, "credentials refused", line);
  } else if (!device->reachedOverHttp && text.find(" fault: ") != std::string_view::npos) {
    // Whatever answered on the port did not speak ONVIF's SOAP.
    NoteFailure(*device, kFromAnswer, "not an ONVIF service", line);
  } else if (text.find("does not exist") != std::string_view::npos &&
             text.find(" profile ") != std::string_view::npos) {
    NoteFailure(*device, kFromAnswer, "no profile", line);
  }
}

void CameraSummary::Frame(uint64_t channelId, std::span<const uint8_t> data, uint64_t seconds, uint16_t milliseconds,
                          Clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  // The device number is taken back out of the id: 0x20050301 gives 3.
  const auto device = devices_.find(static_cast<uint32_t>(channelId >> kDeviceShift & kByte));
  if (device == devices_.end()) return;
  // This makes the channel if no document has named it. It then appears in the table, but
  // AllDelivering does not wait for it.
  Channel& channel = device->second.channels[channelId];
  if (channel.frames++ == 0) channel.first = arrival;
  // Asked again on each frame until a codec is found. The size is likewise tried until one H.264
  // frame yields it, then kept; for other codecs it stays unset.
  if (channel.codec.empty()) channel.codec = CodecOfFrame(data);
  if (!channel.size && channel.codec == "H.264") channel.size = H264PictureSize(data);
  // The frame just added has age zero, so the trimming that follows always leaves at least that
  // one.
  channel.recent.emplace_back(arrival, static_cast<int64_t>(seconds) * 1000 + milliseconds);
  while (!channel.recent.empty() && arrival - channel.recent.front().first > kRateWindow) channel.recent.pop_front();
}

// With the present constants the first frame must be at least 3 s old and the latest less than 1
// s.
bool CameraSummary::Delivering(const Channel& channel, Clock::time_point now) const {
  return channel.frames > 0 && now - channel.first >= kSettle + kRateWindow && !channel.recent.empty() &&
         now - channel.recent.back().first < kRateWindow / 2;
}

// Counts steps and not frames: 51 frames 40 ms apart span 2000 ms in 50 steps, which gives 25.0.
// There is no rate for fewer than two frames, or once the latest is older than the window.
std::optional<double> CameraSummary::Rate(const Channel& channel, Clock::time_point now) {
  if (channel.recent.size() < 2 || now - channel.recent.back().first > kRateWindow) return std::nullopt;
  // The camera's own frame times pace the frames; where they step back or leap (the stream's clock was
  // anchored anew) the arrivals stand in for that one step.
  constexpr int64_t kLongestStepMs = 1000;
  double spanMs = 0;
  for (std::size_t k = 1; k < channel.recent.size(); ++k) {
    const auto& [arrival, time] = channel.recent[k];
    const auto& [previousArrival, previousTime] = channel.recent[k - 1];
    const int64_t step = time - previousTime;
    spanMs += step > 0 && step < kLongestStepMs
                  ? static_cast<double>(step)
                  : std::chrono::duration<double, std::milli>(arrival - previousArrival).count();
  }
  // Frames that all arrived at one instant, with no usable times of their own, would otherwise
  // divide by zero.
  if (spanMs <= 0) return std::nullopt;
  return static_cast<double>(channel.recent.size() - 1) * 1000.0 / spanMs;
}

bool CameraSummary::AllDelivering(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (const auto& [number, device] : devices_) {
    for (const auto& [id, channel] : device.channels) {
      // Channels known only from their frames are ignored; with no named channel at all the answer
      // is false.
      if (!channel.named) continue;
      if (!Delivering(channel, now)) return false;
      any = true;
    }
  }
  return any;
}

bool CameraSummary::Settled(Clock::time_point now) const {
  // AllDelivering takes the mutex itself, so it must be called before the lock below: the mutex is
  // not recursive.
  if (AllDelivering(now)) return true;
  std::lock_guard lock(mutex_);
  // all_of is true for an empty range, so without this a host with no devices would count as
  // settled.
  if (devices_.empty()) return false;
  return std::all_of(devices_.begin(), devices_.end(), [](const auto& entry) {
    const Device& device = entry.second;
    const bool anyFrames = std::any_of(device.channels.begin(), device.channels.end(),
                                       [](const auto& channel) { return channel.second.frames > 0; });
    return device.waitsToReconnect && !anyFrames;
  });
}

bool CameraSummary::AnyFrames() const {
  std::lock_guard lock(mutex_);
  for (const auto& [number, device] : devices_)
    for (const auto& [id, channel] : device.channels)
      if (channel.frames > 0) return true;
  return false;
}

// Rebuilds the display name exactly as the log lines spell it, since it is the key into
// transports_. Input 1 of stream 2 on a camera with several inputs is "Oem Model ch 2 (2)"; with a
// single input the "ch" part is left out.
std::string CameraSummary::TransportOf(const Device& device, uint64_t channel) const {
  const uint32_t input = static_cast<uint32_t>(channel & kByte);
  const uint32_t stream = static_cast<uint32_t>(channel >> kStreamShift & 0xf);
  uint32_t inputs = 0;
  for (const auto& [id, entry] : device.channels)
    if (entry.named && (id >> kStreamShift & 0xf) == 0) ++inputs;
  // A stream's display name, as its log lines begin.
  std::string name = device.oem + " " + device.model;
  if (inputs > 1) name += fmt::format(" ch {}", input + 1);
  if (stream != 0) name += fmt::format(" ({})", stream);
  const auto found = transports_.find(name);
  return found == transports_.end() ? "-" : TransportWords(found->second);
}

std::string CameraSummary::Text(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::string out;
  if (devices_.empty()) return "summary: no device was configured\n";
  for (const auto& [number, device] : devices_) {
    const std::string where = device.port.empty() ? device.address : device.address + ":" + device.port;
    bool anyFrames = false;
    for (const auto& [id, channel] : device.channels) anyFrames = anyFrames || channel.frames > 0;
    const bool identified = !device.oem.empty() || !device.model.empty();
    std::string connection;
    // The order decides: frames outweigh any recorded failure, and a device that answered over
    // HTTP before failing reads "connected, then" with the reason.
    if (anyFrames) {
      connection = "connected, streaming";
    } else if (device.reachedOverHttp && device.failure.reason.empty()) {
      connection = "connected, no frames";
    } else if (!device.failure.reason.empty()) {
      connection = device.reachedOverHttp ? "connected, then " + device.failure.reason
                                          : "not connected: " + device.failure.reason;
    } else {
      connection = "not connected yet";
    }
    out += fmt::format("summary: device {} at {}: {}\n", number, Shown(where), connection);
    if (identified) {
      out += fmt::format("summary:   camera {} {}, serial {}, firmware {}\n", Shown(device.oem), Shown(device.model),
                         Shown(device.serial.empty() ? "-" : device.serial),
                         Shown(device.firmware.empty() ? "-" : device.firmware));
    }
    if (!anyFrames && !device.failure.line.empty())
      out += fmt::format("summary:   because of: {}\n", Shown(device.failure.line));
    bool header = false;
    for (const auto& [id, channel] : device.channels) {
      // The heading waits for the first channel, so a device without channels gets no empty table.
      if (!header) {
        out += fmt::format("summary:   {:<10}  {:<6}  {:<9}  {:<22}  {}\n", "channel", "codec", "size", "transport",
                           "frames per second");
        header = true;
      }
      const std::string size = channel.size ? fmt::format("{}x{}", channel.size->width, channel.size->height) : "-";
      const auto rate = Rate(channel, now);
      // The width of 10 includes the 0x, so ids show at least eight hex digits. A channel that has
      // had frames but has no current rate reads "stopped".
      out += fmt::format("summary:   {:#010x}  {:<6}  {:<9}  {:<22}  {}\n", id,
                         channel.codec.empty() ? "-" : channel.codec, size, TransportOf(device, id),
                         rate                 ? fmt::format("{:.1f}", *rate)
                         : channel.frames > 0 ? "stopped"
                                              : "no frames");
    }
  }
  return out;
}

}  // namespace tessera::standin
