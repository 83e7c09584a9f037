#include "settings/event_topics.h"

#include <array>

#include "util/strings.h"

namespace tessera::settings {

TopicMode ParseTopicMode(std::string_view text) {
  struct Name {
    std::string_view text;
    TopicMode mode;
  };
  static constexpr std::array<Name, 4> kNames{{
      {"disabled", TopicMode::kDisabled},
      {"conditional", TopicMode::kConditional},
      {"configured", TopicMode::kConfigured},
      {"custom", TopicMode::kCustom},
  }};
  for (const Name& name : kNames) {
    if (util::EqualsIgnoreCase(name.text, text)) return name.mode;
  }
  return TopicMode::kNone;
}

}  // namespace tessera::settings
