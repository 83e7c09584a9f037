#include "camvault/ps_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "camvault/ps_format.h"

using namespace ipcam::ps;

namespace {

constexpr uint8_t kPackHeader[kPackHeaderSize] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                                  0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};
constexpr std::size_t kProgramInfoSize = 94;
constexpr std::size_t kStreamMapEntrySize = 58;
constexpr std::size_t kNameSize = 32;
constexpr uint8_t kFlagsAlwaysSet = 0x1C;

void CopyName(const std::string& name, uint8_t* out) {
  std::memcpy(out, name.data(), std::min(name.size(), kNameSize));
}

bool IsVideoId(uint8_t streamId) { return (streamId & 0x30) != 0; }

std::array<uint8_t, kStreamMapSize> BuildStreamMap(const PsProgramDescription& program,
                                                   std::span<const PsStreamDescription> streams) {
  std::array<uint8_t, kStreamMapSize> map{};
  uint8_t* p = map.data();
  p[0] = 0x00, p[1] = 0x00, p[2] = 0x01, p[3] = 0xBC;
  p[4] = (kStreamMapSize - 6) >> 8, p[5] = (kStreamMapSize - 6) & 0xFF;
  p[6] = 0xE2;
  p[7] = 0xFF;
  p[8] = 0, p[9] = kProgramInfoSize;
  uint8_t* info = p + 10;
  std::memset(info, 0xFF, 8);
  std::memcpy(info + 8, program.field4.data(), 4);
  std::memcpy(info + 12, program.field16.data(), 16);
  CopyName(program.name, info + 28);
  info[60] = 0x02;
  info[61] = program.version;
  constexpr std::size_t mapLength = kStreamSlots * kStreamMapEntrySize;
  p[104] = mapLength >> 8, p[105] = mapLength & 0xFF;
  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    const PsStreamDescription& s = streams[i];
    uint8_t* e = p + 106 + i * kStreamMapEntrySize;
    e[0] = s.streamType;
    e[1] = s.streamId;
    e[2] = 0, e[3] = kStreamMapEntrySize - 4;
    if (IsVideoId(s.streamId)) {
      e[4] = s.width16, e[5] = s.height16, e[6] = 0xFF, e[7] = 0xFF;
    }
    e[8] = s.reserved0, e[9] = s.reserved1;
    std::memcpy(e + 10, s.reserved.data(), s.reserved.size());
    CopyName(s.name, e + 26);
  }
  return map;
}

// Creates a file that must not exist yet.
int CreateNew(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

}  // namespace

int PsFileWriter::IndexDescriptor() const { return index_ != nullptr ? fileno(index_) : -1; }

void PsFileWriter::Reset() {
  writing_ = false;
  dataStart_ = 0;
  dataPosition_ = 0;
  header_ = {};
  entries_ = {};
  streamIds_ = {};
  keyCounters_ = {};
  previousLength_ = kNoLength;
  openSegments_ = {};
  closedSegments_.clear();
}

int PsFileWriter::WriteIndexHead() {
  uint8_t head[kFrameRecordsStart] = {};
  PutLe32(head + 0, 1);
  PutLe32(head + 4, kIndexHeaderSize);
  PutLe32(head + 8, kStreamEntrySize);
  PutLe32(head + 12, kFrameRecordSize);
  PutLe32(head + 16, kStreamSlots);
  PutLe32(head + 20, header_.frames);
  PutLe16(head + 24, header_.firstDate);
  PutLe16(head + 26, header_.lastDate);
  PutLe32(head + 28, header_.firstTime);
  PutLe32(head + 32, header_.lastTime);
  PutLe32(head + 36, kSegmentRecordSize);
  PutLe32(head + 40, header_.segments);
  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    const StreamEntry& s = entries_[i];
    uint8_t* e = head + kIndexHeaderSize + i * kStreamEntrySize;
    PutLe32(e + 0, s.frames);
    PutLe32(e + 4, s.firstIndex);
    PutLe32(e + 8, s.lastIndex);
    PutLe16(e + 12, s.firstDate);
    PutLe16(e + 14, s.lastDate);
    PutLe32(e + 16, s.firstTime);
    PutLe32(e + 20, s.lastTime);
    e[24] = s.streamNumber;
    e[25] = s.flags;
    e[26] = s.attribute;
  }
  if (std::fseek(index_, 0, SEEK_SET) != 0) return kSeekFailed;
  if (std::fwrite(head, 1, sizeof head, index_) != sizeof head) return kWriteFailed;
  if (std::fflush(index_) != 0) return kWriteFailed;
  return 0;
}

int PsFileWriter::Open(const std::string& dataPath, const PsProgramDescription& program,
                       std::span<const PsStreamDescription> streams) {
  Close();
  const std::string indexPath = dataPath + "i";
  if (indexPath.size() > kMaxPathLength) return kInvalid;

  dataFd_ = CreateNew(dataPath);
  if (dataFd_ < 0) return kOpenFailed;
  const int indexFd = CreateNew(indexPath);
  if (indexFd >= 0) index_ = ::fdopen(indexFd, "w+b");
  if (index_ == nullptr) {
    if (indexFd >= 0) ::close(indexFd);
    // The data file is ours and still empty; without its index it is of no use to anyone.
    ::close(dataFd_);
    dataFd_ = -1;
    ::unlink(dataPath.c_str());
    return kOpenFailed;
  }
  if (streams.size() != kStreamSlots) return kInvalid;

  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    entries_[i].streamNumber = streams[i].streamNumber;
    entries_[i].attribute = streams[i].attribute;
  }
  if (const int result = WriteIndexHead(); result != 0) {
    Close();
    return result;
  }
  if (::write(dataFd_, kPackHeader, sizeof kPackHeader) != static_cast<ssize_t>(sizeof kPackHeader)) {
    Close();
    return kWriteFailed;
  }
  if (program.version != 0) return kInvalid;
  const auto map = BuildStreamMap(program, streams);
  if (::write(dataFd_, map.data(), map.size()) != static_cast<ssize_t>(map.size())) {
    Close();
    return kWriteFailed;
  }
  const off_t position = ::lseek(dataFd_, 0, SEEK_CUR);
  if (position < 0) {
    Close();
    return kSeekFailed;
  }
  dataStart_ = dataPosition_ = static_cast<uint64_t>(position);
  for (std::size_t i = 0; i < kStreamSlots; ++i) streamIds_[i] = streams[i].streamId;
  writing_ = true;
  return 0;
}

int PsFileWriter::WriteRecord(uint32_t index, const uint8_t* record) {
  const long offset = static_cast<long>(kFrameRecordsStart + uint64_t{kFrameRecordSize} * index);
  if (std::fseek(index_, offset, SEEK_SET) != 0) return kSeekFailed;
  if (std::fwrite(record, 1, kFrameRecordSize, index_) != kFrameRecordSize) return kWriteFailed;
  if (std::fflush(index_) != 0) return kWriteFailed;
  return 0;
}

int PsFileWriter::ReadRecord(uint32_t index, uint8_t* record) {
  const long offset = static_cast<long>(kFrameRecordsStart + uint64_t{kFrameRecordSize} * index);
  if (std::fseek(index_, offset, SEEK_SET) != 0) return kSeekFailed;
  if (std::fread(record, 1, kFrameRecordSize, index_) != kFrameRecordSize) return kReadFailed;
  return 0;
}

int PsFileWriter::LinkNext(uint32_t index, uint32_t next) {
  uint8_t record[kFrameRecordSize];
  if (const int result = ReadRecord(index, record); result != 0) return result;
  PutLe32(record + 20, next);
  return WriteRecord(index, record);
}

void PsFileWriter::UpdateSegment(uint8_t stream, uint16_t date, uint32_t time, uint8_t flags) {
  Segment& g = openSegments_[stream];
  // 64 bits: the packed dates of a month or year apart differ by far more than 32 bits of milliseconds allow.
  const int64_t gap = (int64_t{date} - g.lastDate) * kMillisecondsPerDay + (int64_t{time} - g.lastTime);
  if (!g.Empty() && (gap > 1000 || flags != g.flags)) {
    closedSegments_.push_back(g);
    g = {};
  }
  g.flags |= flags;
  if (g.lastDate == 0 || gap > 0) {
    g.lastDate = date;
    g.lastTime = time;
  }
  if (g.firstDate == 0) {
    g.firstDate = g.lastDate;
    g.firstTime = g.lastTime;
    g.stream = stream;
  }
}

int PsFileWriter::RecordFrame(uint8_t* pes, FrameUndo& undo) {
  EncodeCodedLength(previousLength_, pes + 21);
  const uint8_t s = StreamIndexOfId(pes[3]);
  const uint32_t n = header_.frames;
  const uint32_t length = DecodeCodedLength(pes + 24);
  const uint16_t date = GetLe16(pes + 30);
  const uint32_t time = static_cast<uint32_t>(DecodeTimestamp(pes + 14) / 90);
  const uint8_t flags = pes[27] & kFrameFlagsMask;

  uint8_t record[kFrameRecordSize] = {};
  record[0] = s;
  record[2] = pes[27];
  record[3] = pes[28];
  PutLe16(record + 4, static_cast<uint16_t>((length / 32) & 0xFFFF));
  PutLe16(record + 6, date);
  PutLe32(record + 8, time);
  record[26] = static_cast<uint8_t>(length >> 21);

  keyCounters_[s] = (pes[27] & 0x02) == 0 ? 0 : static_cast<uint16_t>(keyCounters_[s] + 1);
  PutLe16(record + 24, keyCounters_[s]);

  StreamEntry& entry = entries_[s];
  ++entry.frames;
  if (entry.frames == 1) {
    PutLe32(record + 16, kNoRecord);
    entry.firstIndex = n;
    entry.firstDate = date;
    entry.firstTime = time;
    entry.flags = flags;
  } else {
    PutLe32(record + 16, entry.lastIndex);
    undo.linkedPrevious = true;
    if (const int result = LinkNext(entry.lastIndex, n); result != 0) return result;
  }
  PutLe32(record + 20, kNoRecord);
  entry.flags |= flags;
  entry.lastIndex = n;
  entry.lastDate = date;
  entry.lastTime = time;

  if (::lseek(dataFd_, static_cast<off_t>(dataPosition_), SEEK_SET) < 0) return kSeekFailed;
  PutLe32(record + 12, static_cast<uint32_t>((dataPosition_ - dataStart_) / 32));
  if (const int result = WriteRecord(n, record); result != 0) return result;

  if (header_.frames++ == 0) {
    header_.firstDate = date;
    header_.firstTime = time;
  }
  header_.lastDate = date;
  header_.lastTime = time;
  previousLength_ = length;
  UpdateSegment(s, date, time, flags);
  return 0;
}

void PsFileWriter::Undo(const FrameUndo& undo, uint8_t stream) {
  if (undo.linkedPrevious) LinkNext(undo.entry.lastIndex, kNoRecord);
  header_ = undo.header;
  entries_[stream] = undo.entry;
  keyCounters_[stream] = undo.keyCounter;
  openSegments_[stream] = undo.segment;
  closedSegments_.resize(undo.closedSegments);
  previousLength_ = undo.previousLength;
  dataPosition_ = undo.dataPosition;
}

int PsFileWriter::WriteFrame(const PsFrame& frame) {
  if (frame.slot >= kStreamSlots || !writing_) return kInvalid;
  const uint32_t size = frame.payloadSize;
  const uint32_t padding = (32 - size % 32) % 32;
  const uint64_t length = uint64_t{kPesHeaderSize} + size + padding;
  if (length % 32 != 0 || length > kMaxPacketLength) return kInvalid;
  if (size != 0 && frame.payload == nullptr) return kInvalid;

  uint8_t pes[kPesHeaderSize] = {};
  pes[2] = 0x01;
  pes[3] = streamIds_[frame.slot];
  const uint16_t pesLength = static_cast<uint16_t>((length - 6) & 0xFFFF);
  pes[4] = pesLength >> 8, pes[5] = pesLength & 0xFF;
  pes[6] = 0x80;
  pes[7] = 0xC1;
  pes[8] = 23;
  const uint64_t timeOfDay = uint64_t{frame.hour} * 3'600'000 + uint64_t{frame.minute} * 60'000 +
                             uint64_t{frame.second} * 1'000 + frame.millisecond;
  EncodeTimestamp(timeOfDay * 90, pes + 9);
  EncodeTimestamp(timeOfDay * 90, pes + 14);
  pes[19] = 0x0F;
  pes[20] = 0x8B;
  EncodeCodedLength(static_cast<uint32_t>(length), pes + 24);
  pes[27] = static_cast<uint8_t>((frame.frameFlags & kFrameFlagsMask) | kFlagsAlwaysSet | (frame.frameType & 3));
  pes[28] = static_cast<uint8_t>(0xC0 | (frame.streamNumber & 0x0F));
  pes[29] = static_cast<uint8_t>(0xC0 | padding);
  PutLe16(pes + 30, PackDate(frame.year, frame.month, frame.day));

  const uint8_t s = StreamIndexOfId(pes[3]);
  FrameUndo undo{header_,         entries_[s],  keyCounters_[s], openSegments_[s], closedSegments_.size(),
                 previousLength_, dataPosition_};
  if (const int result = RecordFrame(pes, undo); result != 0) {
    Undo(undo, s);
    return result;
  }

  static const uint8_t zeros[32] = {};
  iovec parts[3] = {
      {pes, sizeof pes}, {const_cast<uint8_t*>(frame.payload), size}, {const_cast<uint8_t*>(zeros), padding}};
  const ssize_t written = ::writev(dataFd_, parts, 3);
  if (written != static_cast<ssize_t>(length)) {
    Undo(undo, s);
    return kWriteFailed;
  }
  dataPosition_ += length;
  return 0;
}

void PsFileWriter::Close() {
  if (index_ != nullptr && writing_) {
    for (Segment& g : openSegments_) {
      if (!g.Empty()) closedSegments_.push_back(g);
      g = {};
    }
    uint32_t written = 0;
    const long offset = static_cast<long>(kFrameRecordsStart + uint64_t{kFrameRecordSize} * header_.frames);
    if (std::fseek(index_, offset, SEEK_SET) == 0) {
      for (const Segment& g : closedSegments_) {
        uint8_t record[kSegmentRecordSize] = {};
        record[0] = g.stream;
        record[1] = g.flags;
        PutLe16(record + 4, g.firstDate);
        PutLe16(record + 6, g.lastDate);
        PutLe32(record + 8, g.firstTime);
        PutLe32(record + 12, g.lastTime);
        if (std::fwrite(record, 1, sizeof record, index_) != sizeof record || std::fflush(index_) != 0) break;
        ++written;
      }
    }
    // Only the records that reached the file are counted.
    header_.segments = written;
    WriteIndexHead();
    // A record of a frame whose packet failed may lie past the segments: the index ends where its counts say.
    const uint64_t size =
        kFrameRecordsStart + uint64_t{kFrameRecordSize} * header_.frames + uint64_t{kSegmentRecordSize} * written;
    if (std::fflush(index_) == 0) ::ftruncate(fileno(index_), static_cast<off_t>(size));
  }
  if (index_ != nullptr) std::fclose(index_);
  index_ = nullptr;
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  Reset();
}
