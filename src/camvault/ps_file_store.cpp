#include "camvault/ps_file_store.h"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "camvault/ps_file_writer.h"
#include "host/host_log.h"

namespace ipcam {

namespace {

constexpr std::size_t kMaxStreams = 32;
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr int kSecondsPerHour = 3600;

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace

SMediaFileHandle::SMediaFileHandle() = default;
SMediaFileHandle::SMediaFileHandle(std::unique_ptr<PsFileWriter> writer, IMediaDataSink* owner)
    : file(std::move(writer)), sink(owner) {}
SMediaFileHandle::SMediaFileHandle(SMediaFileHandle&&) noexcept = default;
SMediaFileHandle& SMediaFileHandle::operator=(SMediaFileHandle&&) noexcept = default;
SMediaFileHandle::~SMediaFileHandle() = default;

CPsFileStore::CPsFileStore(std::string baseDirectory, uint32_t pluginId, uint32_t deviceNumber, uint32_t inputNumber)
    : baseDirectory_(std::move(baseDirectory)),
      pluginId_(pluginId),
      deviceNumber_(deviceNumber),
      inputNumber_(inputNumber) {}

uint32_t CPsFileStore::PieceIdentifier() const {
  return (pluginId_ & 0x0FFF0000) | ((deviceNumber_ << 8) & 0xFF00) | (inputNumber_ & 0xFF);
}

SMediaFileHandle CPsFileStore::Open(const MediaOptions& options,
                                    const std::vector<tessera::SStreamDescription>& streams) {
  const std::any* firstTime = nullptr;
  for (const auto& [id, value] : options) {
    if (id == kMediaOptionFirstFrameTime) {
      firstTime = &value;
      break;
    }
  }
  if (firstTime == nullptr) return {};
  const auto* time = std::any_cast<std::chrono::system_clock::time_point>(firstTime);
  if (time == nullptr || streams.size() > kMaxStreams) return {};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*time);
  // A frame without a time would land in 1970's folders.
  if (seconds <= 0) return {};
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};

  const std::filesystem::path directory = std::filesystem::path(baseDirectory_) /
                                          fmt::format("{}", local.tm_year + 1900) /
                                          fmt::format("{:02}", local.tm_mon + 1) / fmt::format("{:02}", local.tm_mday) /
                                          fmt::format("{:02}", local.tm_hour);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    std::filesystem::create_directories(directory, error);
    if (error) return {};
  }

  // Two pieces that begin in the same second (a retry, the hour a clock is put back) would share a name:
  // the later one takes the next free second of the hour rather than overwrite the earlier pair.
  const int firstSecond = local.tm_min * 60 + local.tm_sec;
  std::string path;
  for (int second = firstSecond; second < kSecondsPerHour; ++second) {
    const std::string candidate =
        (directory / fmt::format("{:02}{:02}-{:08X}e.ps", second / 60, second % 60, PieceIdentifier())).string();
    if (!Exists(candidate) && !Exists(candidate + "i")) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    tessera::host::Log(tessera::host::kLogError, "CamVault - no free PS file name in %s", directory.c_str());
    return {};
  }
  filePath_ = path;
  tessera::host::Log(tessera::host::kLog25, "CamVault - open PS file %s", filePath_.c_str());

  std::array<PsStreamDescription, kMaxStreams> slots{};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const tessera::SStreamDescription& s = streams[i];
    slots[i].streamType = s.codec;
    slots[i].streamId = kVideoStreamId;
    slots[i].width16 = static_cast<uint8_t>(s.width >> 4);
    slots[i].height16 = static_cast<uint8_t>(s.height >> 4);
    slots[i].streamNumber = static_cast<uint8_t>(s.input);
    slots[i].name = s.name.substr(0, 32);
  }
  auto writer = std::make_unique<PsFileWriter>();
  if (writer->Open(filePath_, PsProgramDescription{}, slots) != 0) return {};
  ::fchmod(writer->DataDescriptor(), 0644);
  ::fchmod(writer->IndexDescriptor(), 0644);
  return SMediaFileHandle(std::move(writer), this);
}

void CPsFileStore::Close(SMediaFileHandle& file) {
  if (file.file == nullptr) return;
  file.file->Close();
  file.file.reset();
  file.sink = nullptr;
}

void CPsFileStore::Write(SMediaFileHandle& file, const uint8_t* data, uint32_t size,
                         std::chrono::system_clock::time_point time, bool key, uint8_t flags) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const std::time_t secondsOfTime = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  if (gmtime_r(&secondsOfTime, &utc) == nullptr) throw std::runtime_error("ps file write error");
  PsFrame frame;
  frame.slot = 0;
  frame.frameType = key ? 1 : 0;
  frame.year = static_cast<uint16_t>(utc.tm_year + 1900);
  frame.month = static_cast<uint8_t>(utc.tm_mon + 1);
  frame.day = static_cast<uint8_t>(utc.tm_mday);
  frame.hour = static_cast<uint8_t>(utc.tm_hour);
  frame.minute = static_cast<uint8_t>(utc.tm_min);
  frame.second = static_cast<uint8_t>(utc.tm_sec);
  frame.millisecond = static_cast<uint16_t>(duration_cast<milliseconds>(since - whole).count());
  frame.streamNumber = static_cast<uint8_t>(inputNumber_);
  frame.frameFlags = flags;
  frame.payload = data;
  frame.payloadSize = size;
  if (file.file == nullptr) throw std::runtime_error("ps file write error");
  if (file.file->WriteFrame(frame) != 0) throw std::runtime_error("ps file write error");
}

}  // namespace ipcam
