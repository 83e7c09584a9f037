// The profiles of an input handed out to its streams.
#include <algorithm>

#include "device/profile_selection.h"
#include "device/video_input.h"
#include "soapH.h"

namespace tessera::device {
namespace {

// Stream 0 goes first so that the chosen profile has its stream even after fifteen other profiles;
// the others follow in camera order on streams 1 to 15.
template <typename Profile, typename SourceOf>
std::vector<std::pair<int, Profile*>> StreamsFor(const std::vector<Profile*>& profiles,
                                                 const std::string& streamZeroToken, const std::string& sourceToken,
                                                 SourceOf sourceOf) {
  std::vector<std::pair<int, Profile*>> streams;
  // Null profiles and profiles without a source are filtered out here, which is why the Assign
  // methods can use the source configuration without checking it.
  const auto ofSource = [&](Profile* profile) {
    const tt__VideoSourceConfiguration* source = profile != nullptr ? sourceOf(*profile) : nullptr;
    return source != nullptr && source->SourceToken == sourceToken;
  };
  const auto zero = std::find_if(profiles.begin(), profiles.end(), [&](Profile* profile) {
    return ofSource(profile) && profile->token == streamZeroToken;
  });
  // When no profile of this source has the wanted token, stream 0 gets no pair and the others
  // still start at 1.
  if (zero != profiles.end()) streams.emplace_back(0, *zero);
  int next = 1;
  for (auto it = profiles.begin(); it != profiles.end() && next < kMaxStreams; ++it) {
    // With profiles A, B, C, D, where B is chosen and D belongs to another source, the result is
    // 0:B, 1:A, 2:C. Skipped profiles use up no number. The position is compared, not the token,
    // so a second profile with the chosen token still gets a stream of its own.
    if (it == zero || !ofSource(*it)) continue;
    streams.emplace_back(next++, *it);
  }
  return streams;
}

const tt__VideoSourceConfiguration* Media1Source(const tt__Profile& profile) {
  return profile.VideoSourceConfiguration;
}

const tt__VideoSourceConfiguration* Media2Source(const tr2__MediaProfile& profile) {
  return profile.Configurations != nullptr ? profile.Configurations->VideoSource : nullptr;
}

}  // namespace

void VideoInput::AssignMedia1Profiles(const std::vector<tt__Profile*>& profiles, const std::string& streamZeroToken,
                                      const std::string& sourceToken) {
  // Gathered aside and swapped in after the loop, so tokens of profiles the camera no longer lists
  // disappear and DispatchEvent stops matching them.
  std::set<std::string> configurations;
  for (const auto& [stream, profile] : StreamsFor(profiles, streamZeroToken, sourceToken, Media1Source)) {
    configurations.insert(profile->VideoSourceConfiguration->token);
    if (context::IContext* context = GetContext(stream)) {
      context->profileToken = profile->token;
      context->encoderCode = Media1EncoderCode(*profile);
      if (const tt__VideoAnalyticsConfiguration* analytics = profile->VideoAnalyticsConfiguration) {
        context->analyticsToken = analytics->token;
        context->analyticsName = analytics->Name;
      }
      if (stream == 0) context->SelectEventSource1(*profile);
    }
    // Must follow GetContext, which empties the slot when it makes a context. The slot is filled
    // even when no context could be made.
    EncoderSlot& slot = SlotFor(stream, profile->VideoSourceConfiguration->token);
    // A profile without a video encoder leaves the slot's codec as it was, while the context's
    // code above is set in either case.
    if (profile->VideoEncoderConfiguration != nullptr) slot.codec = Media1EncoderCode(*profile);
  }
  configurationTokens_ = std::move(configurations);
  sourceToken_ = sourceToken;
}

void VideoInput::AssignMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles,
                                      const std::string& streamZeroToken, const std::string& sourceToken) {
  std::set<std::string> configurations;
  for (const auto& [stream, profile] : StreamsFor(profiles, streamZeroToken, sourceToken, Media2Source)) {
    configurations.insert(profile->Configurations->VideoSource->token);
    if (context::IContext* context = GetContext(stream)) {
      ApplyMedia2Profile(*context, *profile);
      if (stream == 0) context->SelectEventSource2(*profile);
    }
    // As for Media1, this comes after GetContext so that a new context doesn't wipe the token and
    // codec.
    EncoderSlot& slot = SlotFor(stream, profile->Configurations->VideoSource->token);
    if (const tt__VideoEncoder2Configuration* encoder = profile->Configurations->VideoEncoder) {
      // The slot's code comes from a different mapping than the context's code in
      // ApplyMedia2Profile, so the two need not be equal.
      slot.codec = Media2SlotEncoderCode(encoder->Encoding);
    }
  }
  configurationTokens_ = std::move(configurations);
  sourceToken_ = sourceToken;
}

// The profile token and the encoder code are replaced every time, the code falling back to none.
// The other fields change only when the profile carries the matching part; otherwise they keep
// their earlier value.
void VideoInput::ApplyMedia2Profile(context::IContext& context, const tr2__MediaProfile& profile) {
  context.profileToken = profile.token;
  context.encoderCode = context::kEncoderNone;
  const tr2__ConfigurationSet* set = profile.Configurations;
  if (set == nullptr) return;
  if (set->VideoEncoder != nullptr) {
    context.encoderCode = Media2ContextEncoderCode(set->VideoEncoder->Encoding);
    context.videoEncoderToken = set->VideoEncoder->token;
  }
  if (set->VideoSource != nullptr) context.sourceSummary = context::VideoSourceSummary::Fill(set->VideoSource);
  if (set->Analytics != nullptr) {
    context.analyticsToken = set->Analytics->token;
    context.analyticsName = set->Analytics->Name;
  }
  if (set->PTZ != nullptr) context.ptzNodeToken = set->PTZ->NodeToken;
  if (set->AudioEncoder != nullptr) {
    context.audioEncoding = set->AudioEncoder->Encoding;
    context.audioEncoderToken = set->AudioEncoder->token;
    // The audio source counts only together with an encoder, just as the output below counts only
    // with a decoder.
    if (set->AudioSource != nullptr) context.audioSourceToken = set->AudioSource->SourceToken;
  }
  if (set->AudioDecoder != nullptr) {
    context.audioDecoderToken = set->AudioDecoder->token;
    if (set->AudioOutput != nullptr) context.audioOutputToken = set->AudioOutput->OutputToken;
  }
}

}  // namespace tessera::device
