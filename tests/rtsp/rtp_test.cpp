/*
 * Exercises the receiving side of RTP: parsing packets, restoring their order, separating them
 * from RTSP replies on one TCP connection, and reading and building RTCP. Packets are written out
 * as bytes so that the expected fields can be worked out by hand. Tests that depend on time
 * install a ManualClock through ScopedClock, so delays pass only when a test calls Advance. The
 * small helpers build frames or drain a buffer after each step, which makes the order of output
 * part of what is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "rtsp/interleave.h"
#include "rtsp/rtcp.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtp_packet.h"

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

// Views the text's bytes without copying, so the text must outlive the span.
std::span<const uint8_t> View(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// RFC 3550, 5.1 and 5.3.1: padding, extension, two CSRCs, marker, payload type 96.
const Bytes kFullPacket = {0xB2, 0xE0, 0x12, 0x34, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD,
                           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // CSRCs
                           0xAB, 0xAC, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF,  // extension, one word
                           0x01, 0x02, 0x03, 0x00, 0x02};                  // payload, two bytes of padding

// The first byte B2 is version 2 with the padding and extension bits and a CSRC count of 2; E0 is
// the marker plus 96. The header thus takes 12 + 8 + 8 = 28 bytes.
TEST(RtpPacket, ReadsEveryHeaderPart) {
  const auto p = ParseRtpPacket(kFullPacket);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->marker);
  EXPECT_EQ(p->payloadType, 96);
  EXPECT_EQ(p->sequence, 0x1234);
  EXPECT_EQ(p->timestamp, 0x11223344u);
  EXPECT_EQ(p->ssrc, 0xAABBCCDDu);
  ASSERT_EQ(p->csrcCount, 2);
  EXPECT_EQ(p->csrcs[1], 2u);
  EXPECT_EQ(p->extensionProfile, 0xABAC);
  EXPECT_EQ(Bytes(p->extension.begin(), p->extension.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  // Five bytes remain after the extension. The last one says 2 and counts itself, so three are
  // payload.
  EXPECT_EQ(Bytes(p->payload.begin(), p->payload.end()), (Bytes{0x01, 0x02, 0x03}));

  // Version 2 with no flags: twelve header bytes and one byte of payload.
  const Bytes plain = {0x80, 0x1A, 0x00, 0x01, 0, 0, 0, 9, 0, 0, 0, 7, 0x55};
  const auto q = ParseRtpPacket(plain);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->marker);
  EXPECT_FALSE(q->hasExtension);
  EXPECT_EQ(q->payload.size(), 1u);
}

// The packet is built where the caller keeps it: the parts a packet lacks read as nothing there, whatever
// that memory held before.
TEST(RtpPacket, ThePartsAPacketLacksReadAsNothing) {
  const Bytes plain = {0x80, 0x1A, 0x00, 0x01, 0, 0, 0, 9, 0, 0, 0, 7, 0x55};
  alignas(std::optional<RtpPacket>) unsigned char place[sizeof(std::optional<RtpPacket>)];
  // A non-zero pattern, so that a member left unset would show up as A5 bytes instead of passing
  // by luck.
  std::fill(std::begin(place), std::end(place), 0xA5);
  // The returned optional is constructed directly in place, without a move that could hide what
  // the parser left unset.
  auto* q = new (place) std::optional<RtpPacket>(ParseRtpPacket(plain));
  ASSERT_TRUE(*q);
  EXPECT_EQ((*q)->csrcCount, 0u);
  // The whole array is compared, including the slots beyond csrcCount.
  EXPECT_EQ((*q)->csrcs, (std::array<uint32_t, kMaxCsrcs>{}));
  EXPECT_EQ((*q)->extensionProfile, 0u);
  EXPECT_TRUE((*q)->extension.empty());
  EXPECT_EQ((*q)->payload.size(), 1u);
  // Placement new has no matching delete; the destructor has to be called by hand.
  q->~optional();
}

TEST(RtpPacket, NeverReadsPastWhatArrived) {
  // Returns the 33-byte packet with one byte changed, so a refusal can be traced to that byte.
  // Index 23 is the low byte of the extension length: 0x40 words would be 256 bytes.
  auto with = [](std::size_t index, uint8_t value) {
    Bytes b = kFullPacket;
    b[index] = value;
    return b;
  };
  const Bytes cases[] = {
      Bytes(kFullPacket.begin(), kFullPacket.begin() + 11),  // short header
      with(0, 0x72),                                        // version 1
      with(0, 0xBF),                                        // 15 CSRCs announced
      with(23, 0x40),                                       // extension of 64 words
      with(kFullPacket.size() - 1, 0),                      // padding count 0
      with(kFullPacket.size() - 1, 6),                      // padding past the payload
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseRtpPacket(c));
  // The boundary of the case before: 5 is exactly what remains after the extension, and gives an
  // empty payload.
  EXPECT_TRUE(ParseRtpPacket(with(kFullPacket.size() - 1, 5))) << "padding may take the whole payload";
}

struct Released {
  std::vector<uint16_t> order;
};

// The packet's two bytes spell its own sequence number, so each Pop can check that bytes and
// number stayed together. Draining after each push records when a packet became available, not
// just that it did.
void PushAndPop(RtpReorderBuffer& buffer, uint16_t seq, Released& out) {
  const Bytes packet = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  buffer.Push(seq, packet);
  Bytes bytes;
  uint16_t s = 0;
  while (buffer.Pop(bytes, s)) {
    EXPECT_EQ(bytes, (Bytes{static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)}));
    out.order.push_back(s);
  }
}

// 65535 waits for 65534, and 1 waits for 0; numbers compare modulo 65536, so 0 follows 65535. The
// second 0 and the second 65534 arrive after their turn and are dropped.
TEST(RtpReorderBuffer, RestoresOrderAcrossTheWrap) {
  // The clock is never advanced here, so the 200 ms delay cannot release anything. It is declared
  // before the ScopedClock that refers to it and so outlives it.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  RtpReorderBuffer buffer(4, 1500, std::chrono::milliseconds(200));
  Released out;
  for (const uint16_t seq : {65533, 65535, 65534, 1, 0, 0, 65534, 2}) PushAndPop(buffer, seq, out);
  EXPECT_EQ(out.order, (std::vector<uint16_t>{65533, 65534, 65535, 0, 1, 2}));
  EXPECT_EQ(buffer.Lost(), 0u);
  EXPECT_EQ(buffer.Dropped(), 2u) << "a duplicate and a late packet";
}

TEST(RtpReorderBuffer, SkipsAGapWhenFullOrAfterTheDelay) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  RtpReorderBuffer buffer(3, 1500, std::chrono::milliseconds(200));
  Released out;
  // 12 and 13 wait for 11 and fill two of the three places.
  for (const uint16_t seq : {10, 12, 13}) PushAndPop(buffer, seq, out);
  EXPECT_EQ(out.order, (std::vector<uint16_t>{10}));
  PushAndPop(buffer, 14, out);  // full: 11 is given up
  EXPECT_EQ(out.order, (std::vector<uint16_t>{10, 12, 13, 14}));
  EXPECT_EQ(buffer.Lost(), 1u);

  // 15 is missing, so 16 waits although the buffer has room.
  PushAndPop(buffer, 16, out);
  EXPECT_EQ(out.order.size(), 4u);
  // Exactly the configured delay is enough, and Pop notices it without another Push. 15 then
  // counts as the second loss.
  clock.Advance(std::chrono::milliseconds(200));
  Bytes bytes;
  uint16_t seq = 0;
  ASSERT_TRUE(buffer.Pop(bytes, seq));
  EXPECT_EQ(seq, 16);
  EXPECT_EQ(buffer.Lost(), 2u);

  // One byte over the packet size given to the constructor.
  const Bytes big(1501, 0);
  EXPECT_EQ(buffer.Push(17, big), RtpReorderBuffer::PushResult::kTooLarge);
}

TEST(RtpReorderBuffer, FollowsASenderThatStartsOver) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  RtpReorderBuffer buffer(4, 1500, std::chrono::milliseconds(200));
  Released out;
  // 7 lies almost 5000 behind 5001. Unlike 65534 after 0 in the wrap test, which is only two
  // behind, such a jump is taken as a new start and not as a late packet.
  for (const uint16_t seq : {5000, 5001, 7, 8}) PushAndPop(buffer, seq, out);
  EXPECT_EQ(out.order, (std::vector<uint16_t>{5000, 5001, 7, 8}));
}

// Interleaved framing as in RTSP over TCP: a dollar sign, the channel and a 16-bit big-endian
// length, so {1, 2, 3} on channel 0 becomes 24 00 00 03 01 02 03.
Bytes Frame(uint8_t channel, const Bytes& payload) {
  Bytes f = {'$', channel, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The 58-byte stream holds a packet, a packet on a channel that was never enabled, a reply and
// another packet. Six ways of delivering it must give the same three items, the same skip count
// and an empty buffer at the end.
TEST(RtpDeInterleave, SeparatesPacketsAndResponses) {
  Bytes stream = Frame(0, {1, 2, 3});
  const Bytes unknown = Frame(5, {9, 9});
  stream.insert(stream.end(), unknown.begin(), unknown.end());
  const std::string_view reply = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n";
  stream.insert(stream.end(), reply.begin(), reply.end());
  const Bytes last = Frame(0, {7});
  stream.insert(stream.end(), last.begin(), last.end());

  // Delivered a byte at a time, read in place a few bytes at a time, or read where the reads lie with only
  // the items they cut off copied in, the same items come out.
  enum class Delivery { kWhole, kByteWise, kInPlace, kLent1, kLent3, kLent7 };
  for (const Delivery delivery : {Delivery::kWhole, Delivery::kByteWise, Delivery::kInPlace, Delivery::kLent1,
                                  Delivery::kLent3, Delivery::kLent7}) {
    RtpDeInterleave d;
    d.SetChannel(0, true);
    std::vector<RtpDeInterleave::Item::Kind> kinds;
    std::vector<Bytes> packets;
    // Takes items until kNone. A packet is only a span, so its bytes are copied before the next
    // call can change what lies behind it.
    auto drain = [&] {
      for (auto item = d.Next(); item.kind != RtpDeInterleave::Item::Kind::kNone; item = d.Next()) {
        kinds.push_back(item.kind);
        if (item.kind == RtpDeInterleave::Item::Kind::kPacket) packets.emplace_back(item.packet.begin(), item.packet.end());
        if (item.kind == RtpDeInterleave::Item::Kind::kResponse) {
          EXPECT_EQ(item.response.cseq, 4u);
        }
      }
    };
    if (delivery == Delivery::kByteWise) {
      for (const uint8_t b : stream) {
        ASSERT_TRUE(d.Append(std::span<const uint8_t>(&b, 1)));
        drain();
      }
    } else if (delivery >= Delivery::kLent1) {
      const std::size_t read = delivery == Delivery::kLent1 ? 1 : delivery == Delivery::kLent3 ? 3 : 7;
      for (std::size_t at = 0; at < stream.size(); at += read) {
        // A separate copy of the read, so that it can be overwritten afterwards without harming
        // the stream.
        Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + read)));
        std::span<const uint8_t> rest(chunk);
        while (!rest.empty()) {
          // Non-zero while an item cut off by an earlier read still lacks bytes. Those must be
          // appended first; only at 0 may the rest be lent. The question is asked again after
          // every Append, because completing one part can reveal that more is needed.
          const std::size_t missing = d.ToComplete();
          if (missing == 0) {
            d.Lend(rest);
            drain();
            // Must come after the drain and before the chunk is overwritten: it saves the
            // unfinished tail of the lent bytes. The read is then used up, hence the break.
            ASSERT_TRUE(d.Keep());
            break;
          }
          // The read may end before the item does. Both values are above zero here, so the loop
          // always makes progress.
          const std::size_t take = std::min(missing, rest.size());
          ASSERT_TRUE(d.Append(rest.first(take)));
          rest = rest.subspan(take);
          drain();
        }
        // What was kept is the buffer's own: the read's bytes may go.
        std::fill(chunk.begin(), chunk.end(), 0xEE);
      }
    } else if (delivery == Delivery::kInPlace) {
      constexpr std::size_t kRead = 3;
      for (std::size_t at = 0; at < stream.size();) {
        const auto space = d.Space(kRead);
        ASSERT_EQ(space.size(), kRead);
        const std::size_t count = std::min(kRead, stream.size() - at);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), count, space.begin());
        // Tells the buffer how much of the room was really filled. With 58 bytes in reads of 3,
        // the last one brings a single byte.
        d.Commit(count);
        at += count;
        drain();
      }
    } else {
      ASSERT_TRUE(d.Append(stream));
      drain();
    }
    using K = RtpDeInterleave::Item::Kind;
    // A scoped enum has no stream output, so the number is printed instead.
    const int mode = static_cast<int>(delivery);
    EXPECT_EQ(kinds, (std::vector<K>{K::kPacket, K::kResponse, K::kPacket})) << mode;
    EXPECT_EQ(packets, (std::vector<Bytes>{{1, 2, 3}, {7}}));
    // Six bytes: the frame's header of four counts as skipped along with its two bytes of payload.
    EXPECT_EQ(d.SkippedBytes(), unknown.size()) << "the packet on channel 5 is skipped";
    EXPECT_EQ(d.Buffered(), 0u);
  }
}

TEST(RtpDeInterleave, PassesOverGarbageAndKeepsItsLimit) {
  RtpDeInterleave demux(64);
  demux.SetChannel(1, true);
  const std::string_view text = "ANNOUNCE x\r\n";
  ASSERT_TRUE(demux.Append(View(text)));
  const Bytes frame = Frame(1, {4});
  ASSERT_TRUE(demux.Append(frame));
  // The 12 bytes of text are neither a frame nor a reply; Next passes over them to the dollar sign
  // and counts them.
  const auto item = demux.Next();
  ASSERT_EQ(item.kind, RtpDeInterleave::Item::Kind::kPacket);
  EXPECT_EQ(item.packet.size(), 1u);
  EXPECT_EQ(demux.SkippedBytes(), text.size());
  // One more than the limit of 64 is refused whatever the buffer already holds.
  EXPECT_FALSE(demux.Append(Bytes(65, 0)));

  // Room lent for a read in place stops at the limit too, and there is none once the limit is reached.
  demux.Clear();
  ASSERT_TRUE(demux.Append(Bytes(60, 'x')));
  // 60 of 64 bytes are taken, so a request for 16 gets only 4.
  EXPECT_EQ(demux.Space(16).size(), 4u);
  demux.Commit(4);
  EXPECT_TRUE(demux.Space(16).empty());
}

TEST(Rtcp, ReadsSenderReportOfACompound) {
  // SR with no report blocks, then SDES, then BYE.
  const Bytes compound = {0x80, 200, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44,  // header, SSRC
                          0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00,  // NTP 2208988800 s + 0.5
                          0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x00, 0x0A,  // RTP 90000, 10 packets
                          0x00, 0x00, 0x04, 0x00,                          // 1024 octets
                          0x81, 202, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 'x', 0x00,
                          0x81, 203, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
  // The length field counts 32-bit words less one: 6 makes the sender report (6 + 1) * 4 = 28
  // bytes, and the SDES starts there.
  const auto parsed = ParseRtcp(compound);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->senderReport);
  EXPECT_EQ(parsed->senderReport->ssrc, 0x11223344u);
  EXPECT_EQ(parsed->senderReport->rtpTimestamp, 90000u);
  EXPECT_EQ(parsed->senderReport->packetCount, 10u);
  EXPECT_EQ(parsed->senderReport->octetCount, 1024u);
  EXPECT_TRUE(parsed->bye);

  RtcpClockSync sync(90000);
  // Without a sender report there is nothing to tie RTP time to the wall clock.
  EXPECT_FALSE(sync.UnixMicros(0));
  sync.OnSenderReport(*parsed->senderReport);
  EXPECT_EQ(sync.UnixMicros(90000), 500'000) << "the report's own instant: 1970 plus half a second";
  // 90000 ticks after the report are one second at this rate; the next check goes one second back,
  // to a time before 1970.
  EXPECT_EQ(sync.UnixMicros(180000), 1'500'000);
  EXPECT_EQ(sync.UnixMicros(0), -500'000);

  SenderReport wrap = *parsed->senderReport;
  wrap.rtpTimestamp = 0xFFFFFF00;
  sync.OnSenderReport(wrap);
  // From FFFFFF00 to 00000100 is 512 ticks across the wrap, or 5688 microseconds. Read as a plain
  // difference it would be a jump of hours backwards.
  EXPECT_EQ(sync.UnixMicros(0x00000100), 500'000 + 512 * 1'000'000 / 90000);

  Bytes cut = compound;
  cut[3] = 0x07;
  EXPECT_FALSE(ParseRtcp(cut)) << "length past the bytes";
  // The first byte 0x40 announces version 1.
  EXPECT_FALSE(ParseRtcp(Bytes{0x40, 200, 0, 0}));
}

TEST(Rtcp, BuildsReceiverReports) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  RtpReceiverStats stats(8000);
  // No block can describe a source from which nothing has arrived.
  EXPECT_FALSE(stats.MakeBlock());
  // 65534, 65535, (0 lost), 1, 2: five expected across the wrap, four received.
  for (const uint16_t seq : {65534, 65535, 1, 2}) {
    stats.OnPacket(0xCAFE, seq, static_cast<uint32_t>(seq) * 160);
    clock.Advance(std::chrono::milliseconds(20));
  }
  SenderReport sr;
  // A report block echoes the middle 32 bits of the NTP time, which the digits make easy to spot:
  // 2345 6789.
  sr.ntp = 0x0001'2345'6789'0000ull;
  stats.OnSenderReport(sr);
  clock.Advance(std::chrono::milliseconds(500));
  // Builds the block and also closes the interval, so the fraction lost starts anew while the
  // cumulative count stays. Of five expected packets one is missing: 256 / 5 = 51.
  const auto block = stats.MakeBlock();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->extendedHighestSequence, 65536u + 2);
  EXPECT_EQ(block->cumulativeLost, 1);
  EXPECT_EQ(block->fractionLost, 256 / 5);
  EXPECT_EQ(block->lastSenderReport, 0x23456789u);
  // The unit is 1/65536 s, so 500 ms are 32768.
  EXPECT_EQ(block->delaySinceLastSenderReport, 32768u);
  EXPECT_EQ(stats.MakeBlock()->fractionLost, 0) << "nothing lost since the last block";

  const Bytes rr = BuildReceiverReport(0x01020304, block, "tessera");
  // The report is 8 bytes of header and SSRC plus a 24-byte block. The SDES needs 4 + 4 + 2 + 7 =
  // 17 bytes for the name and is padded with zeros to 20.
  ASSERT_EQ(rr.size(), 32u + 20u);
  // 0x81 is version 2 with one block, and the length 7 is 32 / 4 - 1.
  EXPECT_EQ(Bytes(rr.begin(), rr.begin() + 12), (Bytes{0x81, 201, 0x00, 0x07, 1, 2, 3, 4, 0, 0, 0xCA, 0xFE}));
  EXPECT_EQ(rr[12], 256 / 5);
  // Cumulative loss takes three bytes after the one-byte fraction.
  EXPECT_EQ(Bytes(rr.begin() + 13, rr.begin() + 16), (Bytes{0, 0, 1}));
  EXPECT_EQ(Bytes(rr.begin() + 32, rr.begin() + 36), (Bytes{0x81, 202, 0x00, 0x04}));
  EXPECT_EQ(rr.back(), 0);
  // What we build reads back as RTCP.
  EXPECT_TRUE(ParseRtcp(rr));
  // Without a block the report shrinks to its 8 bytes of header and SSRC, and the SDES still
  // follows.
  EXPECT_EQ(BuildReceiverReport(1, std::nullopt, "").size(), 8u + 12u);
}

// The jitter follows the arrival times given with the packets (one per read), not the clock at the call.
TEST(Rtcp, JitterFollowsTheArrivalTimesGiven) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  const platform::SteadyTime start = platform::SteadyNow();
  RtpReceiverStats paced(8000);
  RtpReceiverStats bunched(8000);
  for (uint16_t seq = 1; seq <= 20; ++seq) {
    // 160 samples at 8 kHz are 20 ms.
    paced.OnPacket(0xCAFE, seq, seq * 160u, start + std::chrono::milliseconds(20 * seq));
    // Every other packet read with the one before it, 20 ms late.
    const int late = seq % 2 == 0 ? 20 : 0;
    // The delay alternates between 0 and 20 ms, so successive transit times differ by 160 ticks.
    bunched.OnPacket(0xCAFE, seq, seq * 160u, start + std::chrono::milliseconds(20 * seq + late));
  }
  EXPECT_EQ(paced.MakeBlock()->jitter, 0u);
  // The RFC 3550 estimate moves a sixteenth of the way towards 160 at each of 19 steps and ends
  // near 113; 80 leaves room for rounding.
  EXPECT_GT(bunched.MakeBlock()->jitter, 80u);
}

// A clock rate near the field's largest: from some 38 minutes after the steady clock's epoch, the arrival
// time in clock units no longer fits 63 bits; it must wrap as the RTP timestamp does, so that perfectly paced
// packets still show no jitter.
TEST(Rtcp, JitterOfAFastClockStaysExactPastSixtyThreeBits) {
  constexpr uint32_t kRate = 4'000'000'000u;
  // 2^63 / 4,000,000,000 is about 2,305,843,009, so a product of microseconds and this rate passes
  // 63 bits at the fourth packet of the first run. The second start, 200 days in, lies far beyond
  // it.
  for (const int64_t startMs : {2'305'840LL, 24LL * 200 * 3'600'000}) {
    RtpReceiverStats paced(kRate);
    const platform::SteadyTime start{std::chrono::milliseconds(startMs)};
    for (uint16_t seq = 1; seq <= 20; ++seq) {
      // 1 ms between packets is 4,000,000 ticks.
      const auto ticks = static_cast<uint32_t>(static_cast<uint64_t>(startMs + seq) * (kRate / 1000));
      paced.OnPacket(0xCAFE, seq, ticks, start + std::chrono::milliseconds(seq));
    }
    EXPECT_EQ(paced.MakeBlock()->jitter, 0u) << startMs << " ms";
  }
}

TEST(Rtcp, ReceiverReportsCanBeSwitchedOff) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  ReceiverReportTimer timer(std::chrono::seconds(5));
  // A new timer waits a full interval before its first report.
  EXPECT_FALSE(timer.Due());
  clock.Advance(std::chrono::seconds(5));
  EXPECT_TRUE(timer.Due());
  // A true answer starts the next interval, so asking again at the same instant gives false.
  EXPECT_FALSE(timer.Due());
  timer.SetEnabled(false);
  // Ten intervals pass, and a disabled timer still stays silent.
  clock.Advance(std::chrono::seconds(50));
  EXPECT_FALSE(timer.Due());
}

}  // namespace
}  // namespace tessera::rtsp
