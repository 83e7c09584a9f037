#pragma once
// What a simulated camera is told to be: its identity, its media layout, how it authenticates and how it
// misbehaves. A test or the program fills one per camera before the camera starts listening.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recording_settings.h"

namespace tessera::camera {

enum class AuthMode {
  kNone,
  kBasic,
  kDigest,
  kWsSecurity,  // a UsernameToken with a password digest, its time checked against the camera clock
  kDenyAlways,  // every credential is refused
};

enum class Codec { kH264, kH265, kJpeg, kMpeg4 };

// How a camera that lacks GetServices refuses it.
enum class GetServicesRefusal { kHttp405, kFault };

// A SOAP 1.2 fault answer.
struct FaultSpec {
  std::string code = "env:Receiver";
  std::string subcode = "ter:ActionNotSupported";
  std::string reason = "Optional Action Not Implemented";
  int httpStatus = 500;
};

// An answer in place of the operation's own, as cameras written elsewhere give them.
enum class OddAnswer {
  kOtherElement,     // well-formed SOAP whose Body holds an element other than the response
  kUnexpectedChild,  // the operation's own response element with a child that its schema does not have
  kEmptyHttp400,     // HTTP 400 with an empty body
  kOversized,        // the operation's own answer padded past 16 MiB
};

struct AudioEncoderOffer {
  std::string token;
  std::string encoding;
  bool multicast = true;  // whether the configuration carries a multicast address
  int bitrate = 64;
  int sampleRate = 8;
};

struct AudioOptionOffer {
  std::string encoding;
  std::vector<int> bitrates;  // empty: the option has no BitrateList
  std::vector<int> sampleRates;
};

struct Identity {
  std::string manufacturer = "Tessera";
  std::string model = "SimCam";
  std::string firmware = "1.0.0";
  std::string serial;  // empty: derived from the port
  std::string hardwareId = "sim-1";
};

struct CameraSettings {
  uint16_t port = 0;  // 0: any free port on 127.0.0.1
  // The port that its answers give for its services; 0: its own. A TLS front before the camera names its own.
  uint16_t advertisedPort = 0;
  Identity identity;

  AuthMode auth = AuthMode::kNone;
  std::string user = "admin";
  std::string password;
  // ONVIF cameras answer GetSystemDateAndTime before authentication, so that a client can learn their
  // clock for its WS-Security timestamps.
  bool openDateTime = true;
  // How far a UsernameToken's Created may lie from the camera clock.
  int wsSecurityToleranceSeconds = 300;

  int64_t clockOffsetSeconds = 0;  // camera clock minus system clock

  // Keyed by the operation's local name ("GetProfiles") or by service prefix and name ("tr2:GetProfiles");
  // the prefixed key wins. Prefixes: tds, trt, tr2, tev, tmd.
  std::map<std::string, int> delayMs;
  std::map<std::string, FaultSpec> faults;

  bool getServices = true;
  GetServicesRefusal getServicesRefusal = GetServicesRefusal::kHttp405;
  bool media = true;  // off: GetServices lists no media service, as for an I/O module without video
  bool media2 = true;
  bool deviceIo = true;
  // Whether the events service's capabilities name the pull point; without it the client settles its
  // event source once a stream runs.
  bool pullPointCapability = true;
  bool honourConnectionClose = true;
  // The status of the ActionNotSupported fault for operations the camera lacks.
  int unknownOperationStatus = 500;

  int videoSources = 1;
  int profilesPerSource = 2;
  std::vector<Codec> codecs = {Codec::kH264, Codec::kH265, Codec::kJpeg};  // cycled over a source's profiles
  int audioSources = 1;
  int audioOutputs = 1;
  // The Media1 G.711 decoder options' SampleRateRange items, in kilohertz, as the camera lists them.
  std::vector<int> decoderSampleRates = {8};
  int relayOutputs = 1;
  int digitalInputs = 2;
  // Whether the digital inputs' idle states can be configured (DigitalInputOptions).
  bool digitalInputOptions = true;
  // Whether the streaming capabilities offer RTP over RTSP over TCP. A client streams such a camera over
  // interleaved TCP by default, and one that does not offer it through the HTTP tunnel.
  bool rtpRtspTcp = true;
  uint16_t rtspPort = 554;
  // "user:password" put in the stream URIs, as some cameras hand out their RTSP credentials; empty: none.
  std::string streamUriCredentials;

  // The metadata configuration the media services list ("MetadataConfig_0"): whether there is one,
  // whether it starts with an Events element, and whether every profile starts with it added.
  bool metadataConfiguration = true;
  bool metadataEvents = false;
  bool profileMetadata = false;
  // Keyed as `delayMs`; the answer's authentication is checked first, as for any other answer.
  std::map<std::string, OddAnswer> oddAnswers;

  // A folder of recorded answers (<Operation>Response.xml at any depth) served in place of the templates.
  std::string answersDir;

  // ---- Imaging ----
  // Whether the camera offers the imaging service (GetServices and GetCapabilities name it then).
  bool imagingService = false;
  // Per adjustment ("Brightness", "Contrast", "ColorSaturation", "Sharpness"): its range as text (so that a
  // test can give one of no width or an odd number) and the value it starts with.
  struct ImagingAdjustment {
    std::string name;
    std::string min = "0";
    std::string max = "255";
    std::string value = "128";
  };
  std::vector<ImagingAdjustment> imagingAdjustments = {
      {"Brightness"}, {"ColorSaturation"}, {"Contrast"}, {"Sharpness"}};
  // "AUTO" or "MANUAL"; the focus speed range of the options and of continuous moves; the iris range.
  std::string focusMode = "AUTO";
  std::string exposureMode = "AUTO";
  std::string focusSpeedMin = "-1";
  std::string focusSpeedMax = "1";
  std::string irisMin = "-10";
  std::string irisMax = "0";

  // ---- PTZ ----
  // Whether the camera offers the PTZ service; its one node's presets limit, auxiliary commands, the
  // presets it starts with (named; tokens are its own) and whether the node has continuous zoom.
  bool ptzService = false;
  int maxPresets = 64;
  std::vector<std::string> auxiliaryCommands = {"tt:Wiper|On", "tt:Wiper|Off", "tt:IRLamp|Auto"};
  std::vector<std::string> presetNames = {"Gate", "Yard"};
  bool continuousZoom = true;

  // ---- Events ----
  // The motion topics the event properties announce: VideoSource/MotionAlarm (State), RuleEngine/
  // CellMotionDetector/Motion (IsMotion) and RuleEngine/MotionRegionDetector/Motion (State).
  bool motionAlarmTopic = true;
  bool cellMotionTopic = false;
  bool regionMotionTopic = false;
  // Analytics rule topics announced beside them, such as "RuleEngine/FieldDetector/ObjectsInside", each
  // with a boolean data item "IsInside" and the source item "VideoSourceConfigurationToken".
  std::vector<std::string> analyticsTopics;
  // Whether the camera offers the analytics service (its capabilities only).
  bool analyticsService = false;
  // The analytics configuration behind that service: none (""), "cell" (a cell-motion engine and rule) or
  // "region" (region rules with their engine); each also holds a line detector rule. With a kind the
  // service states RuleSupport and AnalyticsModuleSupport, and the flags below.
  std::string analyticsKind;
  bool ruleOptionsSupported = true;
  bool supportedMetadata = true;
  int analyticsModulesOfMetadata = 3;  // AnalyticsModule entries of GetSupportedMetadata
  // The cell grid and the cell rule's start.
  std::string cellColumns = "8";
  std::string cellRows = "6";
  std::string cellSensitivity = "60";
  std::string activeCells = "/v/+8A==";
  bool cellLayout = true;  // whether the engine states its grid ("Layout")
  // The region rules: how many at start, maxInstances of their description, MaxRegions of their options
  // (-1: not stated) and DisarmSupport.
  int regionRules = 3;
  int regionMaxInstances = 4;
  int regionMaxRegions = -1;
  bool disarmSupport = true;
  // Whether the events capabilities carry MaxNotificationProducers, which a client takes as leave to renew.
  bool maxNotificationProducers = true;
  // A subscription's address names a port nobody listens on.
  bool unreachableSubscription = false;
  // A subscription answers with a reference parameter that every request to it must carry back; empty: none.
  std::string referenceNamespace;

  // ---- Audio ----
  // The audio encoder configurations the media services list, with the encoding as Media2 names it
  // ("PCMU", "G711-0", "G726", "MP4A-LATM"); Media1 answers each as G711, G726 or AAC.
  std::vector<AudioEncoderOffer> audioEncoders = {{"AudioEncoderConfig_0", "PCMU", true, 64, 8}};
  // The audio encoder in the first profile of source 0 at start; empty: none.
  std::string profileAudioEncoder;
  // The encodings the audio encoder options offer, with their bitrate and sample rate lists.
  std::vector<AudioOptionOffer> audioEncoderOptions = {{"PCMU", {64}, {8}}};
  // ---- Search and replay ----
  RecordingSettings recordings;
};

}  // namespace tessera::camera
