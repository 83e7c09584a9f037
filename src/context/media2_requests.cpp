// Profile and video encoder over the Media2 service: confirm the profile, read the encoder options and
// configurations, adopt the one of the profile's encoder token, and write the host's wishes back.
#include <cmath>

#include <fmt/format.h>

#include "context/multicast_copy.h"
#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr const char* kTokenParam = "VideoEncoderConfigurationToken";
constexpr const char* kAddTypeParam = "ConfigurationType";
constexpr const char* kAddTokenParam = "ConfigurationToken";

Encoder2OptionSummary Summarise(const tt__VideoEncoder2ConfigurationOptions& entry) {
  Encoder2OptionSummary summary;
  summary.encoding = entry.Encoding;
  for (const tt__VideoResolution2* resolution : entry.ResolutionsAvailable) {
    if (resolution != nullptr) {
      AddDistinctSize(summary.resolutions, static_cast<uint16_t>(resolution->Width),
                      static_cast<uint16_t>(resolution->Height));
    }
  }
  if (entry.FrameRatesSupported != nullptr) summary.frameRates = ParseFrameRates(*entry.FrameRatesSupported);
  if (entry.QualityRange != nullptr) {
    summary.qualityMin = entry.QualityRange->Min;
    summary.qualityMax = entry.QualityRange->Max;
  }
  return summary;
}

Media2EncoderCopy CopyConfiguration(const tt__VideoEncoder2Configuration& record) {
  Media2EncoderCopy copy;
  copy.token = record.token;
  copy.name = record.Name;
  copy.useCount = record.UseCount;
  copy.encoding = record.Encoding;
  copy.quality = record.Quality;
  if (record.Resolution != nullptr) copy.resolution = std::make_pair(record.Resolution->Width, record.Resolution->Height);
  if (record.RateControl != nullptr) {
    RateControlCopy rate;
    rate.frameRateLimit = record.RateControl->FrameRateLimit;
    rate.bitrateLimit = record.RateControl->BitrateLimit;
    if (record.RateControl->ConstantBitRate != nullptr) rate.constantBitRate = *record.RateControl->ConstantBitRate;
    copy.rateControl = rate;
  }
  if (record.GovLength != nullptr) copy.govLength = *record.GovLength;
  if (record.AnchorFrameDistance != nullptr) copy.anchorFrameDistance = *record.AnchorFrameDistance;
  if (record.Profile != nullptr) copy.profile = *record.Profile;
  if (record.GuaranteedFrameRate != nullptr) copy.guaranteedFrameRate = *record.GuaranteedFrameRate;
  if (record.Signed != nullptr) copy.isSigned = *record.Signed;
  if (record.Multicast != nullptr) copy.multicast = CopyMulticast(*record.Multicast);
  return copy;
}

}  // namespace

std::shared_ptr<SoapCall> Context::MakeMedia2Request(SoapCallKind kind) {
  using Media2 = Media2BindingProxy;
  using net::SendTo;
  const std::string& service = device.Media2Address();
  switch (kind) {
    case K::Tr2GetProfiles:
      return requests.MakeTo(service,
                             {kind, "tr2GetPofiles",
                              SendTo(&Media2::send_GetProfiles, service,
                                     [this](_tr2__GetProfiles& r) {
                                       r.Token = &profileToken;
                                       r.Type.push_back("All");
                                     })},
                             Lines(Wording::kContextOnly, Wording::kContextOnly),
                             [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tr2__GetProfilesResponse response;
                               Media2BindingProxy(context).recv_GetProfiles(response);
                               if (Faulted(context, rc, call, &Context::CheckSoapResultQuiet)) return;
                               Accepted();
                               SetSucceeded(rc);
                               if (!response.Profiles.empty() && response.Profiles.front() != nullptr)
                                 InitMedia2(*response.Profiles.front());
                             });
    case K::Tr2GetVideoEncoderConfigurationOptions:
      return requests.MakeTo(
          service,
          {kind, "tr2GetVideoEncoderConfigurationOptions",
           SendTo(&Media2::send_GetVideoEncoderConfigurationOptions, service,
                  [this](tr2__GetConfiguration& r) { r.ConfigurationToken = &videoEncoderToken; })},
          Lines(Wording::kPlain, Wording::kPlain), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tr2__GetVideoEncoderConfigurationOptionsResponse response;
            Media2BindingProxy(context).recv_GetVideoEncoderConfigurationOptions(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResultQuiet)) return;
            Accepted();
            encoder.encoder2Options.clear();
            std::set<int> offered;
            for (const tt__VideoEncoder2ConfigurationOptions* entry : response.Options) {
              if (entry == nullptr) continue;
              bool mime = false;
              EncoderTypeFromName(entry->Encoding, mime);
              encoder.encodingIsMime = mime;
              if (const int type = OfferedEncoderType(entry->Encoding); type != -1) offered.insert(type);
              encoder.encoder2Options.push_back(Summarise(*entry));
            }
            if (!offered.empty()) encoder.encoderTypes = std::move(offered);
            auto next = NextStep(K::Tr2GetVideoEncoderConfigurations, call.mode,
                                 call.mode == kChangeRequested ? &call.params : nullptr);
            if (next) next->Set(kTokenParam, videoEncoderToken);
            QueueSoapCallFront(std::move(next));
            Handled(rc);
          });
    case K::Tr2GetVideoEncoderConfigurations:
      return requests.MakeTo(service,
                             {kind, "tr2GetVideoEncoderConfigurations",
                              [this](soap* context, const SoapCall& call) {
                                tr2__GetConfiguration request;
                                const auto it = call.params.find(kTokenParam);
                                std::string token =
                                    it != call.params.end() ? call.Get<std::string>(kTokenParam) : std::string();
                                request.ConfigurationToken = &token;
                                return Media2BindingProxy(context).send_GetVideoEncoderConfigurations(
                                    device.Media2Address().c_str(), nullptr, &request);
                              },
                              "GetVideoEncoderConfiguration"},
                             Lines(Wording::kDot, Wording::kPlain),
                             net::ReceiveBy(this, &Context::ProcessTr2GetVideoEncoderConfigurations));
    case K::Tr2SetVideoEncoderConfiguration:
      return requests.MakeTo(
          service,
          {kind, "tr2SetVideoEncoderConfiguration",
           [this](soap* context, const SoapCall& call) {
             const auto [standard, width, height, quality, frameRate] = WishOf(call);
             auto* configuration = soap_new_tt__VideoEncoder2Configuration(context);
             // The configuration's own bitrate; without one the last adopted, and before any adoption a
             // real limit rather than the -1 that stands for none.
             int bitrate = encoder.bitrateLimit >= 0 ? encoder.bitrateLimit : kDefaultBitrateLimit;
             // With one quality only, the camera's own goes back.
             float ownQuality = static_cast<float>(encoder.qualityMin);
             if (const auto& copy = pendingEncoder2Configuration) {
               configuration->Name = copy->name;
               configuration->UseCount = 0;
               if (copy->govLength) configuration->GovLength = SoapInt(context, *copy->govLength);
               if (copy->anchorFrameDistance)
                 configuration->AnchorFrameDistance = SoapInt(context, *copy->anchorFrameDistance);
               if (copy->profile) configuration->Profile = SoapText(context, *copy->profile);
               if (copy->guaranteedFrameRate)
                 configuration->GuaranteedFrameRate = SoapBool(context, *copy->guaranteedFrameRate);
               if (copy->isSigned) configuration->Signed = SoapBool(context, *copy->isSigned);
               if (copy->multicast) configuration->Multicast = BuildMulticast(context, *copy->multicast);
               if (copy->rateControl) bitrate = copy->rateControl->bitrateLimit;
               ownQuality = copy->quality;
             }
             configuration->Encoding = EncodingText(standard, encoder.encodingIsMime);
             configuration->Resolution = soap_new_tt__VideoResolution2(context);
             configuration->Resolution->Width = width;
             configuration->Resolution->Height = height;
             configuration->Quality = encoder.CameraQuality(quality, ownQuality);
             configuration->RateControl = soap_new_tt__VideoRateControl2(context);
             configuration->RateControl->FrameRateLimit = static_cast<float>(frameRate);
             configuration->RateControl->BitrateLimit = bitrate;
             configuration->token = videoEncoderToken;
             _tr2__SetVideoEncoderConfiguration request;
             request.Configuration = configuration;
             return Media2BindingProxy(context).send_SetVideoEncoderConfiguration(device.Media2Address().c_str(),
                                                                                  nullptr, &request);
           }},
          Lines(Wording::kDot, Wording::kPlain), [this](soap* context, ResCode& rc, const SoapCall& call) {
            tr2__SetConfigurationResponse response;
            Media2BindingProxy(context).recv_SetVideoEncoderConfiguration(response);
            if (Faulted(context, rc, call, &Context::SoftFailure)) return;
            Accepted();
            pendingEncoder2Configuration.reset();
            encoderOptions.reset();
            QueueRereadAfterWrite(K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri, kReread);
            Handled(rc);
          });
    case K::Tr2AddConfiguration:
      return requests.MakeTo(
          service,
          {kind, "tr2AddConfiguration",
           [this](soap* context, const SoapCall& call) {
             const auto token = call.Get<std::string>(kAddTokenParam);
             const auto type = call.Get<tr2__ConfigurationEnumeration>(kAddTypeParam);
             auto* reference = soap_new_tr2__ConfigurationRef(context);
             reference->Type = soap_tr2__ConfigurationEnumeration2s(context, type);
             reference->Token = SoapText(context, token);
             _tr2__AddConfiguration request;
             request.ProfileToken = profileToken;
             request.Configuration.push_back(reference);
             return Media2BindingProxy(context).send_AddConfiguration(device.Media2Address().c_str(), nullptr,
                                                                      &request);
           }},
          Lines(Wording::kPlain, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tr2__AddConfigurationResponse response;
            Media2BindingProxy(context).recv_AddConfiguration(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) return CheckSoapResult(fault, rc, call.lastResult);
            Accepted();
            SetSucceeded(rc);
            try {
              const auto type = call.Get<tr2__ConfigurationEnumeration>(kAddTypeParam);
              if (type == tr2__ConfigurationEnumeration::Metadata) metadataConfigured = true;
              if (type == tr2__ConfigurationEnumeration::PTZ) OnPtzConfigurationAdded();
            } catch (const std::exception& e) {
              // The camera took the configuration all the same; only the flag is not learnt.
              host::LogText(host::kLogError, fmt::format("{}: ERROR Processing response tr2AddConfiguration ({})",
                                                         device.CameraAddress(), e.what()));
            }
            SetErrorStatus(ipcam::TransportStatus::Ok());
            rc.changed = true;
          });
    default:
      return nullptr;
  }
}

void Context::ProcessTr2GetVideoEncoderConfigurations(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__GetVideoEncoderConfigurationsResponse response;
  Media2BindingProxy(context).recv_GetVideoEncoderConfigurations(response);
  if (Faulted(context, rc, call, &Context::SoftFailure)) return;
  Accepted();
  if (call.mode == kChangeRequested) {
    LogLine(host::kLog25,
            fmt::format("tr2GetVideoEncoderConfigurations: Profile token is {}. Config change requested", profileToken));
    if (!response.Configurations.empty() && response.Configurations.front() != nullptr)
      pendingEncoder2Configuration = CopyConfiguration(*response.Configurations.front());
    // The write goes in the initial mode: its answer starts the re-read itself.
    QueueSoapCallFront(NextStep(SoapCallKind::Tr2SetVideoEncoderConfiguration, kInitial, &call.params));
    return Handled(rc);
  }
  LogLine(host::kLog25,
          fmt::format("tr2GetVideoEncoderConfigurations: token is {}. NO config change requested", profileToken));
  const EncoderSettings old = encoder;
  const auto it = call.params.find(kTokenParam);
  const std::string token = it != call.params.end() ? call.Get<std::string>(kTokenParam) : std::string();
  for (const tt__VideoEncoder2Configuration* configuration : response.Configurations) {
    if (configuration == nullptr || configuration->token != token) continue;
    encoder.encoderType = EncoderTypeFromName(configuration->Encoding, encoder.encodingIsMime);
    if (configuration->Resolution != nullptr) {
      encoder.width = configuration->Resolution->Width;
      encoder.height = configuration->Resolution->Height;
    }
    const auto summary = std::find_if(encoder.encoder2Options.begin(), encoder.encoder2Options.end(),
                                      [&](const Encoder2OptionSummary& entry) { return entry.encoding == configuration->Encoding; });
    if (summary == encoder.encoder2Options.end()) continue;
    encoder.resolutions.assign(summary->resolutions.begin(), summary->resolutions.end());
    encoder.frameRateSteps = summary->frameRates;
    if (const tt__VideoRateControl2* rate = configuration->RateControl) {
      // The largest supported rate within the limit; a limit beyond an int is no limit at all.
      const float limit = std::isnan(rate->FrameRateLimit) ? 0.0f : rate->FrameRateLimit;
      for (int step : summary->frameRates) {
        if (static_cast<double>(step) <= static_cast<double>(limit)) encoder.frameRate = step;
      }
      encoder.bitrateLimit = rate->BitrateLimit;
    }
    if (summary->qualityMin < summary->qualityMax) {
      encoder.qualityMin = TruncatedToInt(summary->qualityMin);
      encoder.qualityMax = TruncatedToInt(summary->qualityMax);
      encoder.AdoptCameraQuality(configuration->Quality);
    }
  }
  const bool firstTime = old.IsNew();
  if (!encoder.DiffersFrom(old) || firstTime || call.mode == kReread) {
    pendingEncoder2Configuration.reset();
    encoderOptions.reset();
    rc.changed = firstTime || (call.mode == kReread && encoder.DiffersFrom(old));
    SetSucceeded(rc);
    AcceptEncoder(rc, call, firstTime);
  } else {
    // The camera changed on its own: as over Media1, the host is told and sees the camera's values.
    rc.changed = true;
    SetSucceeded(rc);
  }
  SetErrorStatus(ipcam::TransportStatus::Ok());
}

}  // namespace tessera::context
