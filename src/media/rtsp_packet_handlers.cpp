// Which packet handler a subsession gets, by the payload name of its description.

#include <algorithm>
#include <array>
#include <string_view>

#include "media/audio_packet_handlers.h"
#include "media/h264_packet_handler.h"
#include "media/h265_packet_handler.h"
#include "media/jpeg_packet_handler.h"
#include "media/mpeg4_packet_handler.h"
#include "media/metadata_packet_handler.h"
#include "media/rtsp_command_handler.h"
#include "rtsp/media_session.h"

namespace {

// Maps a payload name to a newly made handler that works on the session's own video, audio or
// metadata buffer, the same buffer the data callbacks pass to the source. Names outside the three
// lists are turned away first, then a chain of comparisons picks the handler and feeds it the
// parameter sets or configuration the description carries. The caller owns the result and must
// expect null.
constexpr std::array<std::string_view, 5> kVideoNames{"H263", "H264", "H265", "MP4V-ES", "JPEG"};
constexpr std::array<std::string_view, 8> kAudioNames{"G726-16", "G726-24", "G726-32", "G726-40",
                                                      "L16",     "PCMU",    "PCMA",    "MPEG4-GENERIC"};
constexpr std::array<std::string_view, 2> kMetadataNames{"METADATA", "VND.ONVIF.METADATA"};

// The comparison is exact and case-sensitive: "H264" is found, "h264" is not.
template <std::size_t N>
bool Listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The medium is not looked at, so the handler's kind may not match the track; PrepareVideo checks
// that with a cast.
std::unique_ptr<MediaSessionPacketHandler> ZelvoRtspCommandHandler::CreatePacketHandler(
    transport::TransportMediaSubsession& subsession) {
  const std::string& name = subsession.codecName();
  if (!Listed(kVideoNames, name) && !Listed(kAudioNames, name) && !Listed(kMetadataNames, name)) return nullptr;
  if (name == "H264") {
    auto handler = std::make_unique<H264PacketHandler>(videoBuffer);
    // ClientDataProc hands this same buffer to OnUserData once the handler raises userdataReady.
    handler->userdataBuffer = &userdataBuffer;
    handler->lendFrames = lendVideoFrames;
    // The attribute is optional; without it the handler is returned with no parameter sets from
    // the description.
    if (const auto sprop = subsession.attrVal_str("sprop-parameter-sets")) {
      handler->SetSpropParameterSets(sprop->data(), sprop->size());
    }
    return handler;
  }
  if (name == "H265") {
    auto handler = std::make_unique<ipcam::H265PacketHandler>(videoBuffer);
    handler->userdataBuffer = &userdataBuffer;
    // Each kind has its own attribute and any of them may be absent, so those present are added
    // one by one.
    for (const char* key : {"sprop-vps", "sprop-sps", "sprop-pps"}) {
      if (const auto sprop = subsession.attrVal_str(key)) handler->AddSpropParameterSets(sprop->data(), sprop->size());
    }
    return handler;
  }
  if (name == "JPEG") return std::make_unique<JpegPacketHandler>(videoBuffer);
  if (name == "MP4V-ES") {
    auto handler = std::make_unique<Mpeg4PacketHandler>(videoBuffer);
    handler->userdataBuffer = &userdataBuffer;
    if (const auto config = subsession.fmtp_config()) handler->SetConfigFromHex(config->data(), config->size());
    return handler;
  }
  if (name == "L16") return std::make_unique<L16AudioPacketHandler>(audioBuffer);
  if (name == "G726-32") return std::make_unique<G726_32AudioPacketHandler>(audioBuffer);
  if (name == "G726-40") return std::make_unique<G726_40AudioPacketHandler>(audioBuffer);
  if (name == "G726-24") return std::make_unique<G726_24AudioPacketHandler>(audioBuffer);
  if (name == "G726-16") return std::make_unique<G726_16AudioPacketHandler>(audioBuffer);
  // One class serves both G.711 variants; the flag is true for PCMA and false for PCMU.
  if (name == "PCMU" || name == "PCMA")
    return std::make_unique<PcmMuLawAudioPacketHandler>(audioBuffer, name == "PCMA");
  if (name == "MPEG4-GENERIC") return std::make_unique<AACAudioPacketHandler>(audioBuffer);
  if (Listed(kMetadataNames, name)) return std::make_unique<MetadataPacketHandler>(metadataBuffer);
  // There is no H.263 handler: its subsessions get none and are not set up.
  return nullptr;
}
