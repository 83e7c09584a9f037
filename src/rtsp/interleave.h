#pragma once
// Splits the byte stream of an RTSP connection into its responses and the RTP and RTCP packets
// interleaved with them ('$', channel, 16-bit length, packet). A packet on a channel that was never set
// up is skipped; bytes that are neither are passed over up to the next '$' or "RTSP/".

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtsp/rtsp_response.h"

namespace tessera::rtsp {

class RtpDeInterleave {
 public:
  static constexpr std::size_t kFrameHeaderBytes = 4;
  // The largest response the parser takes and one interleaved packet beside it.
  static constexpr std::size_t kDefaultLimit = kMaxResponseHeaderBytes + kMaxResponseBodyBytes + kFrameHeaderBytes + 65535;

  explicit RtpDeInterleave(std::size_t limit = kDefaultLimit);

  // Copies received bytes in; false (nothing kept) when they would take the buffer past its limit.
  bool Append(std::span<const uint8_t> bytes);
  // How many more bytes the item begun in the buffer needs before it can be told (the rest of a packet, or of
  // its header): 0 when nothing is buffered, kUnknown for a response, whose end shows only in its text.
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t ToComplete() const;
  // With nothing buffered: the items are read from bytes where they lie, not copied in. The bytes stay the
  // caller's and must outlive the reading; Keep then copies in what is left of them, the start of an item
  // they cut off. False when that would take the buffer past its limit (nothing is kept then).
  void Lend(std::span<const uint8_t> bytes);
  bool Keep();
  // Room after the buffered bytes for a read straight into the buffer, at most wanted bytes and never past
  // the limit; empty when the buffer is full. Commit then keeps the count of bytes that were written there.
  std::span<uint8_t> Space(std::size_t wanted);
  void Commit(std::size_t count);
  void SetChannel(uint8_t channel, bool setUp);
  bool IsChannelSetUp(uint8_t channel) const;

  struct Item {
    enum class Kind { kNone, kPacket, kResponse };
    Kind kind = Kind::kNone;
    uint8_t channel = 0;
    std::span<const uint8_t> packet;  // valid until the next Append, or until Keep after Lend
    RtspResponse response;
  };
  // The next complete item, or kNone when more bytes are needed.
  Item Next();

  std::size_t Buffered() const { return end_ - begin_; }
  uint64_t SkippedBytes() const { return skipped_; }
  void Clear();

 private:
  std::span<const uint8_t> Pending() const { return {data_ + begin_, end_ - begin_}; }
  void Resync();
  // Moves the buffered bytes to the front and grows the storage to hold `free` more, within the limit.
  void MakeRoom(std::size_t free);

  std::vector<uint8_t> storage_;
  const uint8_t* data_ = nullptr;  // storage_, or the bytes lent
  bool lent_ = false;
  std::size_t limit_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::vector<bool> channels_ = std::vector<bool>(256, false);
  uint64_t skipped_ = 0;
};

}  // namespace tessera::rtsp
