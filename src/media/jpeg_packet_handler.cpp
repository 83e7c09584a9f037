/*
 * Accepts one complete JPEG image per call, marks it as a key frame and takes the picture size
 * from its headers. HandleFrame confirms that the shared buffer holds the whole image, then hands
 * the same bytes to ParseJfif, which updates width and height and raises formatChanged when either
 * differs. The image stays in place in the buffer, and a return of 0 means it was refused.
 */
#include "media/jpeg_packet_handler.h"

#include <algorithm>

namespace {

constexpr std::size_t kMinExamined = 13;  // SOI, the APP0 marker and length, "JFIF" and its zero byte
constexpr std::size_t kIdentifierAt = 6;
constexpr std::size_t kScanFrom = 10;
constexpr std::size_t kSofHeightAt = 5;
constexpr std::size_t kSofWidthAt = 7;
constexpr std::size_t kSofBytesToWidthEnd = 9;
constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
constexpr double kBufferBytesPerPixel = 0.3;
constexpr std::uint32_t kBufferFloor = 76800;

// Big-endian: bytes 04 38 give 4 * 256 + 56 = 1080. The caller must have checked that at + 1 is
// inside the span.
std::uint32_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 8 | bytes[at + 1];
}

}  // namespace

JpegPacketHandler::JpegPacketHandler(ZKRTSP::IMediaBuffer& buffer)
    : VideoMediaSessionPacketHandler(buffer, kCodecJpeg) {
  formatChanged = true;
  fps = kDefaultFps;
}

std::uint32_t JpegPacketHandler::HandleFrame(std::uint32_t size, std::int64_t time) {
  // The image must already be in the buffer: one larger than its storage was not received whole.
  if (buffer.Data() == nullptr || buffer.Size() < size) return 0;
  std::uint32_t granted = 0;
  const std::uint8_t* image = buffer.GetBuffer(size, granted);
  // An image the buffer cannot hold whole would be shown damaged.
  if (image == nullptr || size == 0 || granted != size) return 0;
  keyFrameSeen = true;
  frameType = kFrameTypeI;
  timestamp = time;
  extensionTimeOut = extensionTimeIn;
  // An image without a readable size is still delivered; width and height then keep their earlier
  // values.
  ParseJfif(std::span(image, size));
  return size;
}

void JpegPacketHandler::ParseJfif(std::span<const std::uint8_t> image) {
  if (image.size() < kMinExamined || image[0] != 0xFF || image[1] != 0xD8 ||
      !std::equal(std::begin(kJfif), std::end(kJfif), image.begin() + kIdentifierAt)) {
    return;
  }
  // The image's own size stands for "no marker found", since the scan stops before reaching it.
  std::size_t sof = image.size();
  for (std::size_t at = kScanFrom; at + 1 < image.size(); ++at) {
    if (image[at] == 0xFF && image[at + 1] == 0xC0) {
      sof = at;
      break;
    }
  }
  if (sof == image.size() || image.size() - sof < kSofBytesToWidthEnd) return;
  const auto update = [this](std::uint32_t& stored, std::uint32_t value) {
    if (stored == value) return;
    stored = value;
    formatChanged = true;
  };
  update(height, ReadU16(image, sof + kSofHeightAt));
  update(width, ReadU16(image, sof + kSofWidthAt));
}

void JpegPacketHandler::Reset() {
  frameType = kFrameTypeNone;
  keyFrameSeen = false;
  width = kUnset;
  height = kUnset;
  fps = kUnset;
}

// 640 x 360 gives 230400 * 0.3 = 69120, which is raised to the floor of 76800; 1920 x 1080 gives
// 622080.
std::uint32_t JpegPacketHandler::BufferSizeFor(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const {
  const std::uint32_t pixels = pictureWidth * pictureHeight;
  return std::max(static_cast<std::uint32_t>(static_cast<double>(pixels) * kBufferBytesPerPixel), kBufferFloor);
}
