/*
 * Copies a gSOAP video source configuration into a plain summary that owns its values, testing
 * each optional pointer first so that an absent part keeps the summary's default.
 */
#include "context/video_source_summary.h"

#include "soapH.h"

namespace tessera::context {
namespace {

constexpr int32_t kHalfTurn = 180;

}  // namespace

int32_t RotateModeCode(tt__RotateMode mode) {
  switch (mode) {
    case tt__RotateMode::OFF:
      return kRotationOff;
    case tt__RotateMode::ON:
      return kRotationOn;
    case tt__RotateMode::AUTO:
      return kRotationAuto;
  }
  return kRotationUnknown;
}

VideoSourceSummary VideoSourceSummary::Fill(const tt__VideoSourceConfiguration* source) {
  VideoSourceSummary summary;
  if (source == nullptr) return summary;
  summary.token = source->token;
  summary.name = source->Name;
  if (source->ViewMode != nullptr) summary.viewMode = *source->ViewMode;
  summary.sourceToken = source->SourceToken;
  if (source->Bounds != nullptr) {
    summary.bounds.width = source->Bounds->width;
    summary.bounds.height = source->Bounds->height;
    summary.x = source->Bounds->x;
    summary.y = source->Bounds->y;
  }
  if (source->Extension != nullptr && source->Extension->Rotate != nullptr) {
    const tt__Rotate& rotate = *source->Extension->Rotate;
    summary.rotation = RotateModeCode(rotate.Mode);
    if (rotate.Degree != nullptr) {
      summary.degree = *rotate.Degree;
    } else {
      // ON without an angle means half a turn: ON gives 180, while OFF, AUTO or an unknown mode
      // gives 0. The default of -1 therefore remains only when the configuration has no Rotate
      // element at all.
      summary.degree = summary.rotation == kRotationOn ? kHalfTurn : 0;
    }
  }
  return summary;
}

}  // namespace tessera::context
