#pragma once
// Which of the camera's profiles serve one input, and which of them feeds stream 0, over Media1 and
// Media2. Plain functions over the binding's profile records, so the choice can be tested as values.

#include <cstdint>
#include <string>
#include <vector>

class tt__Profile;
class tr2__MediaProfile;

namespace tessera::device {

// The profiles with a video source configuration of the source and a video encoder, in camera order.
std::vector<tt__Profile*> MatchingMedia1Profiles(const std::vector<tt__Profile*>& profiles,
                                                 const std::string& sourceToken);
// The profiles whose video source is the source; an encoder is not required.
std::vector<tr2__MediaProfile*> MatchingMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles,
                                                       const std::string& sourceToken);

// The preferred profile when one of the matches has its token; otherwise the first match with a PTZ
// configuration, else the first match. Empty without matches.
std::string ChooseMedia1StreamZero(const std::vector<tt__Profile*>& matches, const std::string& preferredToken);
// The match that is the profileIndex-th among the matches with a video encoder; else the first match.
std::string ChooseMedia2StreamZero(const std::vector<tr2__MediaProfile*>& matches, int32_t profileIndex);

// Encoder codes of the two encoding vocabularies.
int Media1EncoderCode(const tt__Profile& profile);
int Media2SlotEncoderCode(const std::string& encoding);
int Media2ContextEncoderCode(const std::string& encoding);

// The video and audio source tokens the profiles name, each once, in order of first appearance.
struct SourceTokens {
  std::vector<std::string> video;
  std::vector<std::string> audio;
};
SourceTokens CollectSourceTokens(const std::vector<tt__Profile*>& profiles);
SourceTokens CollectMedia2SourceTokens(const std::vector<tr2__MediaProfile*>& profiles);
std::vector<std::string> CollectAudioOutputTokens(const std::vector<tt__Profile*>& profiles);

}  // namespace tessera::device
