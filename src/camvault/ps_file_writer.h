#pragma once
// Writes one recording piece as a pair of files: an MPEG-2 program stream (one pack header, one program
// stream map, one PES packet per frame) and an index of fixed-size records by which a reader finds every
// frame, its time and its stream without parsing the data. POSIX file calls only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One of the 32 stream slots of a file; an empty slot is all zero.
struct PsStreamDescription {
  uint8_t streamType = 0;  // 0x80 JPEG and other codecs, 0x84 MPEG-4 Visual, 0x85 H.264, 0x86 H.265
  uint8_t streamId = 0;    // PES stream_id: 0xE0 for a video slot
  uint8_t width16 = 0;
  uint8_t height16 = 0;
  uint8_t streamNumber = 0;  // the camera input
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
  std::array<uint8_t, 16> reserved{};
  std::string name;  // at most 32 characters are kept
  uint8_t attribute = 0;
};

struct PsProgramDescription {
  std::array<uint8_t, 4> field4{};
  std::array<uint8_t, 16> field16{};
  std::string name;
  uint8_t version = 0;  // must be 0
};

struct PsFrame {
  uint16_t slot = 0;
  uint8_t frameType = 0;  // 1 key frame, 0 any other
  uint16_t year = 2000;   // UTC, 2000 to 2127
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint16_t millisecond = 0;
  uint8_t streamNumber = 0;
  uint8_t frameFlags = 0;  // bits 7-5
  const uint8_t* payload = nullptr;
  uint32_t payloadSize = 0;
};

class PsFileWriter {
 public:
  enum Error : int {
    kInvalid = -1,
    kOpenFailed = -2,
    kSeekFailed = -3,
    kReadFailed = -4,
    kWriteFailed = -5,
  };
  static constexpr std::size_t kMaxPathLength = 4095;

  PsFileWriter() = default;
  ~PsFileWriter() { Close(); }
  PsFileWriter(const PsFileWriter&) = delete;
  PsFileWriter& operator=(const PsFileWriter&) = delete;

  // Creates the data file and, beside it, the index file (the data path with "i" appended). Neither may
  // exist yet: an earlier pair on the same path is never overwritten. 0 or a negative Error.
  int Open(const std::string& dataPath, const PsProgramDescription& program,
           std::span<const PsStreamDescription> streams);
  // 0 or a negative Error; a year outside 2000-2127 is invalid. A failed write leaves the index as it was before the
  // frame and the data file ending on the last whole packet, where the next frame's packet goes.
  int WriteFrame(const PsFrame& frame);
  // Writes the segment records and the final header; safe on a closed writer.
  void Close();

  bool IsOpen() const { return writing_; }
  int DataDescriptor() const { return dataFd_; }
  int IndexDescriptor() const { return indexFd_; }

 private:
  struct IndexHeader {
    uint32_t frames = 0;
    uint16_t firstDate = 0;
    uint16_t lastDate = 0;
    uint32_t firstTime = 0;
    uint32_t lastTime = 0;
    uint32_t segments = 0;
  };
  struct StreamEntry {
    uint32_t frames = 0;
    uint32_t firstIndex = 0;
    uint32_t lastIndex = 0;
    uint16_t firstDate = 0;
    uint16_t lastDate = 0;
    uint32_t firstTime = 0;
    uint32_t lastTime = 0;
    uint8_t streamNumber = 0;
    uint8_t flags = 0;
    uint8_t attribute = 0;
  };
  struct Segment {
    uint8_t stream = 0;
    uint8_t flags = 0;
    uint16_t firstDate = 0;
    uint16_t lastDate = 0;
    uint32_t firstTime = 0;
    uint32_t lastTime = 0;
    bool Empty() const { return firstDate == 0; }
  };
  // What one frame changes, so that a failed write can put it back.
  struct FrameUndo {
    IndexHeader header;
    StreamEntry entry;
    uint16_t keyCounter = 0;
    Segment segment;
    std::size_t closedSegments = 0;
    uint32_t previousLength = 0;
    uint64_t dataPosition = 0;
    std::array<uint8_t, 32> lastRecord{};
    bool linkedPrevious = false;
  };

  int WriteIndexHead();
  int WriteRecords(uint32_t index, const uint8_t* records, std::size_t count);
  int RecordFrame(uint8_t* pesHeader, FrameUndo& undo);
  void UpdateSegment(uint8_t stream, uint16_t date, uint32_t time, uint8_t flags);
  void Undo(const FrameUndo& undo, uint8_t stream);
  void Reset();

  int indexFd_ = -1;
  int dataFd_ = -1;
  uint64_t dataStart_ = 0;
  uint64_t dataPosition_ = 0;
  bool writing_ = false;
  IndexHeader header_;
  std::array<StreamEntry, 32> entries_{};
  std::array<uint8_t, 32> streamIds_{};
  std::array<uint16_t, 32> keyCounters_{};
  // Each slot's last frame record as written, so that linking it to the next one needs no read back.
  std::array<std::array<uint8_t, 32>, 32> lastRecords_{};
  uint32_t previousLength_ = 0;
  std::array<Segment, 32> openSegments_{};
  std::vector<Segment> closedSegments_;
};
