#include "camvault/ps_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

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

// Writes every byte of the parts, going on after a write that was cut short; false once a write fails
// (a full disk or the file size limit).
bool WriteWhole(int fd, std::span<iovec> parts) {
  std::size_t first = 0;
  while (first < parts.size()) {
    const ssize_t written = ::writev(fd, &parts[first], static_cast<int>(parts.size() - first));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    auto left = static_cast<std::size_t>(written);
    while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

// Creates a file that must not exist yet.
int CreateNew(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

}  // namespace

void PsFileWriter::Reset() {
  writing_ = false;
  dataStart_ = 0;
  dataPosition_ = 0;
  header_ = {};
  entries_ = {};
  streamIds_ = {};
  keyCounters_ = {};
  lastRecords_ = {};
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
  if (::pwrite(indexFd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return kWriteFailed;
  return 0;
}

int PsFileWriter::Open(const std::string& dataPath, const PsProgramDescription& program,
                       std::span<const PsStreamDescription> streams) {
  Close();
  const std::string indexPath = dataPath + "i";
  if (indexPath.size() > kMaxPathLength) return kInvalid;

  dataFd_ = CreateNew(dataPath);
  if (dataFd_ < 0) return kOpenFailed;
  indexFd_ = CreateNew(indexPath);
  if (indexFd_ < 0) {
    // The data file is ours and still empty; without its index it is of no use to anyone.
    ::close(dataFd_);
    dataFd_ = -1;
    ::unlink(dataPath.c_str());
    return kOpenFailed;
  }
  if (streams.size() != kStreamSlots) return kInvalid;

  // Both files are ours and hold no frame yet: a pair whose heads could not be written is of no use to a
  // reader, and it goes rather than stay in the folder the recordings are read from.
  const auto discard = [&](int result) {
    Close();
    ::unlink(dataPath.c_str());
    ::unlink(indexPath.c_str());
    return result;
  };
  for (std::size_t i = 0; i < kStreamSlots; ++i) {
    entries_[i].streamNumber = streams[i].streamNumber;
    entries_[i].attribute = streams[i].attribute;
  }
  if (const int result = WriteIndexHead(); result != 0) return discard(result);
  if (::write(dataFd_, kPackHeader, sizeof kPackHeader) != static_cast<ssize_t>(sizeof kPackHeader)) {
    return discard(kWriteFailed);
  }
  if (program.version != 0) return kInvalid;
  const auto map = BuildStreamMap(program, streams);
  if (::write(dataFd_, map.data(), map.size()) != static_cast<ssize_t>(map.size())) return discard(kWriteFailed);
  const off_t position = ::lseek(dataFd_, 0, SEEK_CUR);
  if (position < 0) return discard(kSeekFailed);
  dataStart_ = dataPosition_ = static_cast<uint64_t>(position);
  for (std::size_t i = 0; i < kStreamSlots; ++i) streamIds_[i] = streams[i].streamId;
  writing_ = true;
  return 0;
}

int PsFileWriter::WriteRecords(uint32_t index, const uint8_t* records, std::size_t count) {
  const off_t offset = static_cast<off_t>(kFrameRecordsStart + uint64_t{kFrameRecordSize} * index);
  const std::size_t size = kFrameRecordSize * count;
  return ::pwrite(indexFd_, records, size, offset) == static_cast<ssize_t>(size) ? 0 : kWriteFailed;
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
  const bool first = entry.frames == 1;
  const uint32_t previous = entry.lastIndex;
  if (first) {
    PutLe32(record + 16, kNoRecord);
    entry.firstIndex = n;
    entry.firstDate = date;
    entry.firstTime = time;
    entry.flags = flags;
  } else {
    PutLe32(record + 16, previous);
  }
  PutLe32(record + 20, kNoRecord);
  entry.flags |= flags;
  entry.lastIndex = n;
  entry.lastDate = date;
  entry.lastTime = time;
  PutLe32(record + 12, static_cast<uint32_t>((dataPosition_ - dataStart_) / 32));

  if (first) {
    if (const int result = WriteRecords(n, record, 1); result != 0) return result;
  } else {
    // The previous record of the slot now names this one as its next.
    uint8_t pair[2 * kFrameRecordSize];
    std::memcpy(pair, lastRecords_[s].data(), kFrameRecordSize);
    PutLe32(pair + 20, n);
    std::memcpy(pair + kFrameRecordSize, record, kFrameRecordSize);
    undo.linkedPrevious = true;
    if (previous + 1 == n) {
      if (const int result = WriteRecords(previous, pair, 2); result != 0) return result;
    } else {
      if (const int result = WriteRecords(previous, pair, 1); result != 0) return result;
      if (const int result = WriteRecords(n, record, 1); result != 0) return result;
    }
  }
  std::memcpy(lastRecords_[s].data(), record, kFrameRecordSize);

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
  if (undo.linkedPrevious) WriteRecords(undo.entry.lastIndex, undo.lastRecord.data(), 1);
  lastRecords_[stream] = undo.lastRecord;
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
  // A year the packed date cannot hold would be filed under another year.
  if (!PackableYear(frame.year)) return kInvalid;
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
  FrameUndo undo;
  undo.header = header_;
  undo.entry = entries_[s];
  undo.keyCounter = keyCounters_[s];
  undo.segment = openSegments_[s];
  undo.closedSegments = closedSegments_.size();
  undo.previousLength = previousLength_;
  undo.dataPosition = dataPosition_;
  undo.lastRecord = lastRecords_[s];
  if (const int result = RecordFrame(pes, undo); result != 0) {
    Undo(undo, s);
    return result;
  }

  static const uint8_t zeros[32] = {};
  iovec parts[3] = {
      {pes, sizeof pes}, {const_cast<uint8_t*>(frame.payload), size}, {const_cast<uint8_t*>(zeros), padding}};
  if (!WriteWhole(dataFd_, parts)) {
    Undo(undo, s);
    // The file ends on the last whole packet, as the index says, and the next packet goes there.
    ::ftruncate(dataFd_, static_cast<off_t>(dataPosition_));
    ::lseek(dataFd_, static_cast<off_t>(dataPosition_), SEEK_SET);
    return kWriteFailed;
  }
  dataPosition_ += length;
  return 0;
}

void PsFileWriter::Close() {
  if (indexFd_ >= 0 && writing_) {
    for (Segment& g : openSegments_) {
      if (!g.Empty()) closedSegments_.push_back(g);
      g = {};
    }
    uint32_t written = 0;
    uint64_t offset = kFrameRecordsStart + uint64_t{kFrameRecordSize} * header_.frames;
    for (const Segment& g : closedSegments_) {
      uint8_t record[kSegmentRecordSize] = {};
      record[0] = g.stream;
      record[1] = g.flags;
      PutLe16(record + 4, g.firstDate);
      PutLe16(record + 6, g.lastDate);
      PutLe32(record + 8, g.firstTime);
      PutLe32(record + 12, g.lastTime);
      if (::pwrite(indexFd_, record, sizeof record, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(sizeof record)) {
        break;
      }
      offset += sizeof record;
      ++written;
    }
    // Only the records that reached the file are counted, and the index ends where its counts say: a
    // record of a frame whose packet failed may lie past the segments.
    header_.segments = written;
    WriteIndexHead();
    ::ftruncate(indexFd_, static_cast<off_t>(offset));
  }
  if (indexFd_ >= 0) ::close(indexFd_);
  indexFd_ = -1;
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  Reset();
}
