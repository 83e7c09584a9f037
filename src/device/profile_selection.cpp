#include "device/profile_selection.h"

#include <algorithm>

#include "context/context_api.h"
#include "soapH.h"

namespace tessera::device {
namespace {

void AddOnce(std::vector<std::string>& list, const std::string& token) {
  if (std::find(list.begin(), list.end(), token) == list.end()) list.push_back(token);
}

}  // namespace

std::vector<tt__Profile*> MatchingMedia1Profiles(const std::vector<tt__Profile*>& profiles,
                                                 const std::string& sourceToken) {
  std::vector<tt__Profile*> matches;
  for (tt__Profile* profile : profiles) {
    if (profile == nullptr || profile->VideoSourceConfiguration == nullptr ||
        profile->VideoEncoderConfiguration == nullptr)
      continue;
    if (profile->VideoSourceConfiguration->SourceToken == sourceToken) matches.push_back(profile);
  }
  return matches;
}

std::vector<tr2__MediaProfile*> MatchingMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles,
                                                       const std::string& sourceToken) {
  std::vector<tr2__MediaProfile*> matches;
  for (tr2__MediaProfile* profile : profiles) {
    if (profile == nullptr || profile->Configurations == nullptr || profile->Configurations->VideoSource == nullptr)
      continue;
    if (profile->Configurations->VideoSource->SourceToken == sourceToken) matches.push_back(profile);
  }
  return matches;
}

std::string ChooseMedia1StreamZero(const std::vector<tt__Profile*>& matches, const std::string& preferredToken) {
  if (matches.empty()) return {};
  const tt__Profile* chosen = matches.front();
  for (const tt__Profile* later : matches) {
    if (later == chosen) continue;
    if (chosen->token != preferredToken && later->token == preferredToken) {
      chosen = later;
    } else if (chosen->token != preferredToken && later->token != preferredToken &&
               chosen->PTZConfiguration == nullptr && later->PTZConfiguration != nullptr) {
      chosen = later;
    }
  }
  return chosen->token;
}

std::string ChooseMedia2StreamZero(const std::vector<tr2__MediaProfile*>& matches, int32_t profileIndex) {
  if (matches.empty()) return {};
  int32_t withEncoder = 0;
  for (const tr2__MediaProfile* profile : matches) {
    if (profile->Configurations->VideoEncoder == nullptr) continue;
    if (withEncoder == profileIndex) return profile->token;
    ++withEncoder;
  }
  // The input's own first profile, never another source's.
  return matches.front()->token;
}

int Media1EncoderCode(const tt__Profile& profile) {
  if (profile.VideoEncoderConfiguration == nullptr) return context::kEncoderNone;
  // The schema knows three values; cameras also send "H265" here.
  const std::string& encoding = profile.VideoEncoderConfiguration->Encoding;
  if (encoding == "JPEG") return context::kEncoderJpeg;
  if (encoding == "MPEG4") return context::kEncoderMpeg4;
  if (encoding == "H264") return context::kEncoderH264;
  if (encoding == "H265") return context::kEncoderH265;
  return context::kEncoderNone;
}

int Media2SlotEncoderCode(const std::string& encoding) {
  if (encoding == "JPEG" || encoding == "video/JPEG") return context::kEncoderJpeg;
  if (encoding == "MPV4-ES" || encoding == "video/mpeg4-generic") return context::kEncoderMpeg4;
  if (encoding == "H264" || encoding == "video/H264") return context::kEncoderH264;
  if (encoding == "H265" || encoding == "video/H265") return context::kEncoderH265;
  return context::kEncoderNone;
}

int Media2ContextEncoderCode(const std::string& encoding) {
  if (encoding == "JPEG") return context::kEncoderJpeg;
  if (encoding == "H264") return context::kEncoderH264;
  if (encoding == "H265") return context::kEncoderH265;
  if (encoding == "MPEG4") return context::kEncoderMpeg4;
  return context::kEncoderNone;
}

SourceTokens CollectSourceTokens(const std::vector<tt__Profile*>& profiles) {
  SourceTokens tokens;
  for (const tt__Profile* profile : profiles) {
    if (profile == nullptr) continue;
    if (profile->VideoSourceConfiguration != nullptr) AddOnce(tokens.video, profile->VideoSourceConfiguration->SourceToken);
    if (profile->AudioSourceConfiguration != nullptr) AddOnce(tokens.audio, profile->AudioSourceConfiguration->SourceToken);
  }
  return tokens;
}

SourceTokens CollectMedia2SourceTokens(const std::vector<tr2__MediaProfile*>& profiles) {
  SourceTokens tokens;
  for (const tr2__MediaProfile* profile : profiles) {
    if (profile == nullptr || profile->Configurations == nullptr) continue;
    if (profile->Configurations->VideoSource != nullptr) AddOnce(tokens.video, profile->Configurations->VideoSource->SourceToken);
    if (profile->Configurations->AudioSource != nullptr) AddOnce(tokens.audio, profile->Configurations->AudioSource->SourceToken);
  }
  return tokens;
}

std::vector<std::string> CollectAudioOutputTokens(const std::vector<tt__Profile*>& profiles) {
  std::vector<std::string> tokens;
  for (const tt__Profile* profile : profiles) {
    if (profile == nullptr || profile->Extension == nullptr || profile->Extension->AudioOutputConfiguration == nullptr)
      continue;
    AddOnce(tokens, profile->Extension->AudioOutputConfiguration->OutputToken);
  }
  return tokens;
}

}  // namespace tessera::device
