#pragma once
// Where the replay session puts the frames of one recording piece: it opens a file when it knows the time
// of the first frame, writes every video frame through it and closes it at the end.

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PsFileWriter;

namespace tessera {

// One stream of a camera input as the device describes it.
struct SStreamDescription {
  uint32_t input = 0;
  std::string name;   // at most 32 characters
  uint8_t codec = 0;  // 0x84 MPEG-4 Visual, 0x85 H.264, 0x86 H.265, 0x80 JPEG and any other codec
  uint16_t width = 0;
  uint16_t height = 0;
};

}  // namespace tessera

namespace ipcam {

class IMediaDataSink;

// The open file and the sink that made it; both null when no file could be opened.
struct SMediaFileHandle {
  std::unique_ptr<PsFileWriter> file;
  IMediaDataSink* sink = nullptr;

  SMediaFileHandle();
  SMediaFileHandle(std::unique_ptr<PsFileWriter> writer, IMediaDataSink* owner);
  SMediaFileHandle(SMediaFileHandle&&) noexcept;
  SMediaFileHandle& operator=(SMediaFileHandle&&) noexcept;
  ~SMediaFileHandle();
  explicit operator bool() const { return file != nullptr; }
};

// Option 0 of Open: the time of the first replayed frame, a std::chrono::system_clock::time_point.
inline constexpr int kMediaOptionFirstFrameTime = 0;
using MediaOptions = std::vector<std::pair<int, std::any>>;

class IMediaDataSink {
 public:
  virtual SMediaFileHandle Open(const MediaOptions& options,
                                const std::vector<tessera::SStreamDescription>& streams) = 0;
  virtual void Close(SMediaFileHandle& file) = 0;
  // Throws std::runtime_error on any failure.
  virtual void Write(SMediaFileHandle& file, const uint8_t* data, uint32_t size,
                     std::chrono::system_clock::time_point time, bool key, uint8_t flags) = 0;
  virtual uint32_t DeviceNumber() const = 0;
  virtual uint32_t InputNumber() const = 0;
  virtual uint32_t StreamNumber() const = 0;
  virtual ~IMediaDataSink() = default;
};

}  // namespace ipcam
