#pragma once
// The sink of one recording piece: it places the pair of files under the output directory the host
// reserved (local year/month/day/hour folders, a name of minute, second and the piece's identifier) and
// turns every frame into a program-stream packet.

#include <cstdint>
#include <string>

#include "camvault/media_data_sink.h"

namespace ipcam {

class CPsFileStore : public IMediaDataSink {
 public:
  CPsFileStore(std::string baseDirectory, uint32_t pluginId, uint32_t deviceNumber, uint32_t inputNumber);

  // The empty handle when there is no first-frame time, when that time is not after 1970, when more than 32
  // streams are described, or when no file can be created.
  SMediaFileHandle Open(const MediaOptions& options, const std::vector<tessera::SStreamDescription>& streams) override;
  void Close(SMediaFileHandle& file) override;
  void Write(SMediaFileHandle& file, const uint8_t* data, uint32_t size, std::chrono::system_clock::time_point time,
             bool key, uint8_t flags) override;
  uint32_t DeviceNumber() const override { return deviceNumber_; }
  uint32_t InputNumber() const override { return inputNumber_; }
  uint32_t StreamNumber() const override { return 0; }

  // (plug-in id & 0x0FFF0000) | device << 8 | input: 0x001A0100 for device 1, input 0.
  uint32_t PieceIdentifier() const;
  // The data file of the last Open.
  const std::string& FilePath() const { return filePath_; }

 private:
  std::string baseDirectory_;
  uint32_t pluginId_;
  uint32_t deviceNumber_;
  uint32_t inputNumber_;
  std::string filePath_;
};

}  // namespace ipcam
