#pragma once
// The codec and picture size of a video channel, read from the Annex-B frames the host receives: the
// host is told neither, and the sequence parameter set carries both.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessera::standin {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// "H.264" or "H.265" when the frame carries that codec's parameter sets, else empty.
std::string CodecOfAnnexB(std::span<const uint8_t> frame);

// CodecOfAnnexB's answer, else "JPEG" for a frame that opens with a JPEG start of image, or "MPEG-4" for one
// that opens with an MPEG-4 Visual sequence, object, layer or plane start code; else empty.
std::string CodecOfFrame(std::span<const uint8_t> frame);

// The cropped picture size from the first H.264 sequence parameter set in the frame.
std::optional<PictureSize> H264PictureSize(std::span<const uint8_t> frame);

}  // namespace tessera::standin
