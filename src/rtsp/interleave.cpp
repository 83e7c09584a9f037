/*
 * Cuts a received byte stream into '$'-framed packets and RTSP responses, one item per call to
 * Next. begin_ and end_ bound the unread bytes at data_, which points either into storage_ (filled
 * by Append, or by Space and then Commit) or at bytes lent by the caller. Next only moves begin_
 * forward, so a returned packet stays a view into those bytes until the storage is compacted or
 * the loan ends. Once a loan is read out, Keep has to copy the cut-off tail before the lender's
 * memory goes away.
 */
#include "rtsp/interleave.h"

#include <algorithm>
#include <cstring>

#include "rtsp/byte_order.h"

namespace tessera::rtsp {
namespace {

constexpr uint8_t kFrameMarker = '$';
constexpr std::size_t kGrowthStep = 4096;

}  // namespace

RtpDeInterleave::RtpDeInterleave(std::size_t limit) : limit_(limit) {}

void RtpDeInterleave::Clear() {
  begin_ = end_ = 0;
  lent_ = false;
  data_ = storage_.data();
}

void RtpDeInterleave::SetChannel(uint8_t channel, bool setUp) { channels_[channel] = setUp; }
bool RtpDeInterleave::IsChannelSetUp(uint8_t channel) const { return channels_[channel]; }

// Both callers cap free by what the limit leaves, so the clamp in the resize still fits it. With
// end_ at 100 and free at 5000 the storage becomes 8192 bytes.
void RtpDeInterleave::MakeRoom(std::size_t free) {
  if (begin_ > 0) {
    std::memmove(storage_.data(), storage_.data() + begin_, Buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  // Grown to what is asked, in whole pages: every session keeps its buffer, so headroom is paid per stream.
  if (storage_.size() < end_ + free) storage_.resize(std::min(limit_, (end_ + free + kGrowthStep - 1) / kGrowthStep * kGrowthStep));
  data_ = storage_.data();
}

std::size_t RtpDeInterleave::ToComplete() const {
  const auto pending = Pending();
  if (pending.empty()) return 0;
  if (pending[0] != kFrameMarker) return kUnknown;
  if (pending.size() < kFrameHeaderBytes) return kFrameHeaderBytes - pending.size();
  // A frame of length 100 with 10 bytes here needs 4 + 100 - 10 = 94 more. This counts on Next
  // having taken the whole frames first.
  return kFrameHeaderBytes + ReadU16(pending.subspan(2)) - pending.size();
}

void RtpDeInterleave::Lend(std::span<const uint8_t> bytes) {
  if (lent_ && !Keep()) Clear();
  if (Buffered() != 0) {
    // Not meant for this; the bytes are taken the ordinary way.
    if (!Append(bytes)) Clear();
    return;
  }
  data_ = bytes.data();
  begin_ = 0;
  end_ = bytes.size();
  lent_ = true;
}

bool RtpDeInterleave::Keep() {
  if (!lent_) return true;
  // Taken before the reset below, which lets Append see an empty buffer and copy to the front of
  // storage_.
  const std::span<const uint8_t> rest = Pending();
  lent_ = false;
  begin_ = end_ = 0;
  data_ = storage_.data();
  return Append(rest);
}

bool RtpDeInterleave::Append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return true;  // nothing to copy, and an empty span's data may be null
  if (bytes.size() > limit_ - Buffered()) return false;
  MakeRoom(bytes.size());
  std::memcpy(storage_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
  return true;
}

std::span<uint8_t> RtpDeInterleave::Space(std::size_t wanted) {
  const std::size_t free = std::min(wanted, limit_ - Buffered());
  if (free == 0) return {};
  MakeRoom(free);
  return {storage_.data() + end_, free};
}

void RtpDeInterleave::Commit(std::size_t count) { end_ += std::min(count, storage_.size() - end_); }

void RtpDeInterleave::Resync() {
  // Starting one past begin_ guarantees progress. A lone 'R' is enough to stop at; the parser then
  // judges it.
  std::size_t i = begin_ + 1;
  while (i < end_ && data_[i] != kFrameMarker && data_[i] != 'R') ++i;
  skipped_ += i - begin_;
  begin_ = i;
}

RtpDeInterleave::Item RtpDeInterleave::Next() {
  Item item;
  while (begin_ < end_) {
    const auto pending = Pending();
    if (pending[0] == kFrameMarker) {
      if (pending.size() < kFrameHeaderBytes) return item;
      const uint8_t channel = pending[1];
      const std::size_t length = ReadU16(pending.subspan(2));
      if (pending.size() < kFrameHeaderBytes + length) return item;
      begin_ += kFrameHeaderBytes + length;
      if (!channels_[channel]) {
        skipped_ += kFrameHeaderBytes + length;
        continue;
      }
      item.kind = Item::Kind::kPacket;
      item.channel = channel;
      item.packet = pending.subspan(kFrameHeaderBytes, length);
      return item;
    }
    auto parse = ParseRtspResponse(pending);
    if (parse.status == ParseStatus::kIncomplete) return item;
    if (parse.status == ParseStatus::kInvalid) {
      Resync();
      continue;
    }
    begin_ += parse.consumed;
    item.kind = Item::Kind::kResponse;
    item.response = std::move(parse.response);
    return item;
  }
  return item;
}

}  // namespace tessera::rtsp
