// Profile and video encoder over the Media1 service: confirm the profile, read the encoder options and
// configuration, adopt it into the encoder settings, and write the host's wishes back.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "context/multicast_copy.h"
#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMediaBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;

std::optional<IntRange> RangeOf(const tt__IntRange* range) {
  if (range == nullptr) return std::nullopt;
  return IntRange{range->Min, range->Max};
}

template <typename Record>
Media1CodecOptions CodecOptions(const Record& record) {
  Media1CodecOptions options;
  for (const tt__VideoResolution* resolution : record.ResolutionsAvailable) {
    if (resolution != nullptr) AddDistinctSize(options.resolutions, resolution->Width, resolution->Height);
  }
  options.frameRateRange = RangeOf(record.FrameRateRange);
  options.encodingIntervalRange = RangeOf(record.EncodingIntervalRange);
  return options;
}

Media1Options CopyOptions(const tt__VideoEncoderConfigurationOptions& record) {
  Media1Options options;
  options.qualityRange = RangeOf(record.QualityRange);
  if (record.JPEG != nullptr) options.jpeg = CodecOptions(*record.JPEG);
  if (record.MPEG4 != nullptr) {
    options.mpeg4 = CodecOptions(*record.MPEG4);
    options.mpeg4->govLengthRange = RangeOf(record.MPEG4->GovLengthRange);
  }
  if (record.H264 != nullptr) {
    options.h264 = CodecOptions(*record.H264);
    options.h264->govLengthRange = RangeOf(record.H264->GovLengthRange);
    for (tt__H264Profile profile : record.H264->H264ProfilesSupported)
      options.h264->profilesSupported.push_back(static_cast<int>(profile));
  }
  return options;
}

int Media1Type(const std::string& encoding) {
  if (encoding == "JPEG") return 0;
  if (encoding == "MPEG4") return 4;
  if (encoding == "H264") return 5;
  // Outside the schema's values, but what cameras send for H.265.
  if (encoding == "H265") return 6;
  return -1;
}

// GovLength of a write: the wanted frame rate within a range whose Min is set, else 0.
int GovLength(const std::optional<Media1CodecOptions>& options, int frameRate) {
  if (!options || !options->govLengthRange || options->govLengthRange->min == 0) return 0;
  return std::min(std::max(options->govLengthRange->min, frameRate), options->govLengthRange->max);
}

}  // namespace

std::set<int> Media1Options::SupportedEncoderTypes() const {
  std::set<int> types;
  if (jpeg) types.insert(0);
  if (mpeg4) types.insert(4);
  if (h264) types.insert(5);
  return types;
}

const Media1CodecOptions* Media1Options::ForType(int type) const {
  const std::optional<Media1CodecOptions>* record = type == 5 ? &h264 : type == 4 ? &mpeg4 : type == 0 ? &jpeg : nullptr;
  return record != nullptr && *record ? &**record : nullptr;
}

std::shared_ptr<SoapCall> Context::MakeMedia1Request(SoapCallKind kind) {
  using Media = MediaBindingProxy;
  using net::SendTo;
  const std::string& service = device.Media1Address();
  switch (kind) {
    case K::TrtGetProfile:
      return requests.MakeTo(
          service,
          {kind, "trtGetProfile",
           SendTo(&Media::send_GetProfile, service, [this](_trt__GetProfile& r) { r.ProfileToken = profileToken; })},
          Lines(Wording::kBracket, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetProfileResponse response;
            MediaBindingProxy(context).recv_GetProfile(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
            Accepted();
            if (response.Profile == nullptr) {
              LogLine(host::kLogError, "GetProfile returned no profile");
              StartOver(rc);
              return;
            }
            InitMedia1(*response.Profile);
            SetErrorStatus(ipcam::TransportStatus::Ok());
            SetSucceeded(rc);
          });
    case K::TrtGetVideoEncoderConfigurationOptions:
      return requests.MakeTo(
          service,
          {kind, "trtGetVideoEncoderConfigurationOptions",
           SendTo(&Media::send_GetVideoEncoderConfigurationOptions, service,
                  [this](_trt__GetVideoEncoderConfigurationOptions& r) { r.ProfileToken = &profileToken; })},
          Lines(Wording::kDotProfile, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetVideoEncoderConfigurationOptionsResponse response;
            MediaBindingProxy(context).recv_GetVideoEncoderConfigurationOptions(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResultQuiet)) return;
            if (response.Options == nullptr) {
              host::LogText(host::kLog50, device.CameraAddress() + ": no VideoEncoderConfigurationOptions");
              return;
            }
            Accepted();
            Media1Options options = CopyOptions(*response.Options);
            if (options.qualityRange) {
              encoder.qualityMin = options.qualityRange->min;
              encoder.qualityMax = options.qualityRange->max;
            }
            encoder.encoderTypes.merge(options.SupportedEncoderTypes());
            encoderOptions = std::move(options);
            if (call.mode == kChangeRequested) {
              QueueSoapCallFront(NextStep(K::TrtGetVideoEncoderConfiguration, call.mode, &call.params));
            } else {
              QueueSoapCallFront(NextStep(K::TrtGetVideoEncoderConfigurations, call.mode));
            }
            Handled(rc);
          });
    case K::TrtGetVideoEncoderConfigurations:
      return requests.MakeTo(
          service,
          {kind, "trtGetVideoEncoderConfigurations", SendTo(&Media::send_GetVideoEncoderConfigurations, service)},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetVideoEncoderConfigurationsResponse response;
            MediaBindingProxy(context).recv_GetVideoEncoderConfigurations(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError == SOAP_OK) {
              LogLine(host::kLog25, fmt::format("{} video encoder configurations found", response.Configurations.size()));
            } else {
              LogLine(host::kLogError, "Error for trtGetVideoEncoderConfigurations");
            }
            Accepted();
            QueueSoapCallFront(NextStep(K::TrtGetVideoEncoderConfiguration, call.mode));
            SetSucceeded(rc);
          });
    case K::TrtGetVideoEncoderConfiguration:
      return requests.MakeTo(
          service,
          {kind, "trtGetVideoEncoderConfiguration",
           SendTo(&Media::send_GetVideoEncoderConfiguration, service,
                  [this](_trt__GetVideoEncoderConfiguration& r) { r.ConfigurationToken = videoEncoderToken; })},
          Lines(Wording::kDot, Wording::kDot), net::ReceiveBy(this, &Context::ProcessTrtGetVideoEncoderConfiguration));
    case K::TrtSetVideoEncoderConfiguration:
      return requests.MakeTo(
          service,
          {kind, "trtSetVideoEncoderConfiguration",
           [this](soap* context, const SoapCall& call) {
             const auto [standard, width, height, quality, frameRate] = WishOf(call);
             if (!encoderOptions || !pendingEncoderConfiguration) return SOAP_OK;
             const Media1Options& options = *encoderOptions;
             const Media1EncoderCopy& copy = *pendingEncoderConfiguration;
             const Media1CodecOptions* ranges = options.h264    ? &*options.h264
                                                : options.mpeg4 ? &*options.mpeg4
                                                : options.jpeg  ? &*options.jpeg
                                                                : nullptr;
             const auto [interval, limit] = Media1RateControl(frameRate, ranges ? ranges->frameRateRange : std::nullopt,
                                                              ranges ? ranges->encodingIntervalRange : std::nullopt);
             auto* configuration = soap_new_tt__VideoEncoderConfiguration(context);
             configuration->token = copy.token;
             configuration->Name = copy.name;
             configuration->UseCount = copy.useCount;
             configuration->Encoding = copy.encoding;
             configuration->Multicast = BuildMulticast(context, copy.multicast);
             configuration->SessionTimeout = copy.sessionTimeout;
             if (copy.guaranteedFrameRate) {
               configuration->GuaranteedFrameRate = SoapBool(context, *copy.guaranteedFrameRate);
             }
             // The camera's codec records go back as they were, except the one of the wanted standard.
             if (copy.mpeg4) {
               configuration->MPEG4 = soap_new_tt__Mpeg4Configuration(context);
               configuration->MPEG4->GovLength = copy.mpeg4->govLength;
               configuration->MPEG4->Mpeg4Profile = static_cast<tt__Mpeg4Profile>(copy.mpeg4->profile);
             }
             if (copy.h264) {
               configuration->H264 = soap_new_tt__H264Configuration(context);
               configuration->H264->GovLength = copy.h264->govLength;
               configuration->H264->H264Profile = static_cast<tt__H264Profile>(copy.h264->profile);
             }
             if (standard == 0) {
               configuration->Encoding = "JPEG";
             } else if (standard == 4) {
               configuration->Encoding = "MPEG4";
               configuration->MPEG4 = soap_new_tt__Mpeg4Configuration(context);
               configuration->MPEG4->GovLength = GovLength(options.mpeg4, frameRate);
               configuration->MPEG4->Mpeg4Profile = tt__Mpeg4Profile::SP;
             } else if (standard == 5) {
               configuration->Encoding = "H264";
               configuration->H264 = soap_new_tt__H264Configuration(context);
               configuration->H264->GovLength = GovLength(options.h264, frameRate);
               int profile = 0;
               if (options.h264) {
                 for (int supported : options.h264->profilesSupported) profile = std::max(profile, supported);
               }
               configuration->H264->H264Profile = static_cast<tt__H264Profile>(profile);
             }
             configuration->Resolution = soap_new_tt__VideoResolution(context);
             configuration->Resolution->Width = width;
             configuration->Resolution->Height = height;
             configuration->Quality = encoder.CameraQuality(quality, copy.quality);
             configuration->RateControl = soap_new_tt__VideoRateControl(context);
             configuration->RateControl->FrameRateLimit = limit;
             configuration->RateControl->EncodingInterval = interval;
             configuration->RateControl->BitrateLimit =
                 copy.rateControl ? copy.rateControl->bitrateLimit : kDefaultBitrateLimit;
             if (device.Manufacturer() == "Larkspur Imaging" && device.Model() == "IP RapidSphere") {
               configuration->RateControl->BitrateLimit = standard == 0 ? 0 : kDefaultBitrateLimit;
             }
             _trt__SetVideoEncoderConfiguration request;
             request.Configuration = configuration;
             request.ForcePersistence = true;
             return MediaBindingProxy(context).send_SetVideoEncoderConfiguration(device.Media1Address().c_str(),
                                                                                 nullptr, &request);
           }},
          Lines(Wording::kBracketProfile, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__SetVideoEncoderConfigurationResponse response;
            MediaBindingProxy(context).recv_SetVideoEncoderConfiguration(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
            Accepted();
            pendingEncoderConfiguration.reset();
            encoderOptions.reset();
            QueueRereadAfterWrite(K::TrtGetVideoEncoderConfigurationOptions, K::TrtGetStreamUri, kInitial);
            Handled(rc);
          });
    default:
      return nullptr;
  }
}

void Context::ProcessTrtGetVideoEncoderConfiguration(soap* context, ResCode& rc, const SoapCall& call) {
  _trt__GetVideoEncoderConfigurationResponse response;
  MediaBindingProxy(context).recv_GetVideoEncoderConfiguration(response);
  if (Faulted(context, rc, call, &Context::CheckSoapResultQuiet)) return;
  Accepted();
  SetSucceeded(rc);
  const tt__VideoEncoderConfiguration* configuration = response.Configuration;
  const auto finish = [this] { SetErrorStatus(ipcam::TransportStatus::Ok()); };
  if (configuration == nullptr) {
    host::LogText(host::kLog50, fmt::format("{}: profile {} missing video encoder configuration", device.CameraAddress(),
                                            profileToken));
    return finish();
  }
  Media1EncoderCopy copy;
  copy.token = configuration->token;
  copy.name = configuration->Name;
  copy.useCount = configuration->UseCount;
  copy.encoding = configuration->Encoding;
  copy.quality = configuration->Quality;
  copy.sessionTimeout = configuration->SessionTimeout;
  if (configuration->Multicast != nullptr) copy.multicast = CopyMulticast(*configuration->Multicast);
  if (configuration->MPEG4 != nullptr) {
    copy.mpeg4 = Media1CodecCopy{configuration->MPEG4->GovLength, static_cast<int>(configuration->MPEG4->Mpeg4Profile)};
  }
  if (configuration->H264 != nullptr) {
    copy.h264 = Media1CodecCopy{configuration->H264->GovLength, static_cast<int>(configuration->H264->H264Profile)};
  }
  if (configuration->GuaranteedFrameRate != nullptr) copy.guaranteedFrameRate = *configuration->GuaranteedFrameRate;
  if (configuration->Resolution != nullptr)
    copy.resolution = std::make_pair(configuration->Resolution->Width, configuration->Resolution->Height);
  if (configuration->RateControl != nullptr) {
    copy.rateControl = RateControlCopy{static_cast<float>(configuration->RateControl->FrameRateLimit),
                                       configuration->RateControl->EncodingInterval,
                                       configuration->RateControl->BitrateLimit, std::nullopt};
  }
  if (call.mode == kChangeRequested) {
    LogLine(host::kLog25,
            fmt::format("GetVideoEncoderConfiguration: Profile token is {}. Config change requested", profileToken));
    pendingEncoderConfiguration = std::move(copy);
    QueueSoapCallFront(NextStep(SoapCallKind::TrtSetVideoEncoderConfiguration, kChangeRequested, &call.params));
    return finish();
  }
  LogLine(host::kLog25,
          fmt::format("GetVideoEncoderConfiguration: Profile token is {}. NO config change requested", profileToken));
  const EncoderSettings old = encoder;
  if (const int type = Media1Type(configuration->Encoding); type != -1) encoder.encoderType = type;
  if (copy.resolution) std::tie(encoder.width, encoder.height) = *copy.resolution;
  encoder.AdoptCameraQuality(copy.quality);
  if (const tt__VideoRateControl* rate = configuration->RateControl) {
    encoder.frameRate = Media1FrameRate(rate->FrameRateLimit, rate->EncodingInterval);
  }
  const Media1CodecOptions* codec = encoderOptions ? encoderOptions->ForType(encoder.encoderType) : nullptr;
  if (encoderOptions) encoder.encoderTypes = encoderOptions->SupportedEncoderTypes();
  if (codec == nullptr) {
    encoder.resolutions.clear();
  } else {
    encoder.resolutions = codec->resolutions;
    if (codec->frameRateRange) ApplyMedia1FrameRates(encoder, *codec->frameRateRange, codec->encodingIntervalRange);
  }
  const bool firstTime = old.IsNew();
  if (encoder.DiffersFrom(old) && call.mode != kReread && !firstTime) {
    // The camera changed on its own: keep its configuration and let the host see its values.
    pendingEncoderConfiguration = std::move(copy);
    rc.changed = true;
    return finish();
  }
  pendingEncoderConfiguration.reset();
  encoderOptions.reset();
  rc.changed = true;
  AcceptEncoder(rc, call, firstTime);
  finish();
}

void Context::AcceptEncoder(ResCode& rc, const SoapCall& call, bool firstTime) {
  if (hostEnabled && !input.ReserveEncoder(encoder.encoderType, streamNumber)) {
    ClearSoapQueue();
    SetFailed(rc);
    LogLine(host::kLogError, fmt::format("Encoder for codec {} not available.", EncoderLogName(encoder.encoderType)));
    return;
  }
  if (firstTime && (!device.AnalyticsAddress().empty() || !device.EventsAddress().empty())) {
    SetScheduleRecord(1);
  }
  StartAnalyticsRead(call.kind == SoapCallKind::Tr2GetVideoEncoderConfigurations);
}

}  // namespace tessera::context
