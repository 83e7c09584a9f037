#include "host/host_send.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tinyxml.h>

#include "host/host_message.h"
#include "host/host_recorder.h"

namespace tessera::host {
namespace {

using tessera::testing::Bytes;
using tessera::testing::HostRecorder;

void ExpectZeroFrom(const HostMessage& record, std::size_t from) {
  const auto bytes = Bytes(record);
  for (std::size_t at = from; at < bytes.size(); ++at) EXPECT_EQ(bytes[at], 0) << "offset " << at;
}

TEST(SendDocument, PrintsCompactlyWithoutTerminatingZero) {
  HostRecorder host;
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  auto* root = new TiXmlElement("Nexo");
  document.LinkEndChild(root);
  auto* child = new TiXmlElement("Devices");
  child->SetAttribute("ID", 1703936);
  root->LinkEndChild(child);
  auto* text = new TiXmlElement("Note");
  text->LinkEndChild(new TiXmlText("a & b"));
  root->LinkEndChild(text);

  SendDocument(document, kClassEvent);

  const auto sent = host.All();
  ASSERT_EQ(sent.size(), 1u);
  const std::string expected = "<?xml ?><Nexo><Devices ID=\"1703936\" /><Note>a &amp; b</Note></Nexo>";
  EXPECT_EQ(sent[0].data, expected);
  EXPECT_EQ(sent[0].record.dataLength, expected.size());
  EXPECT_EQ(sent[0].record.messageClass, 4u);
  EXPECT_EQ(sent[0].record.subtype, 0x1000010u);
  EXPECT_EQ(sent[0].record.source, 0x1a0000u);
  ExpectZeroFrom(sent[0].record, 0x38);
}

TEST(ReleaseHostBuffer, SendsTheLentPointerBack) {
  HostRecorder host;
  const char block[4] = {1, 2, 3, 4};
  ReleaseHostBuffer(block);
  const auto sent = host.All();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].record.data, block);
  EXPECT_EQ(sent[0].record.dataLength, 0u);
  EXPECT_EQ(sent[0].record.messageClass, 512u);
  EXPECT_EQ(sent[0].record.subtype, 0u);
  EXPECT_EQ(sent[0].record.source, 0x1a0000u);
  ExpectZeroFrom(sent[0].record, 0x38);
}

TEST(SendVideoFrame, PointsAtTheFrameAndCopiesAtMost128BytesOfExtraData) {
  HostRecorder host;
  const std::string frame(1000, 'f');
  uint8_t extra[200];
  for (int i = 0; i < 200; ++i) extra[i] = static_cast<uint8_t>(i + 1);
  const uint64_t channel = (2ull << 28) | (0x1aull << 16) | (7ull << 8) | 1;

  SendVideoFrame(frame.data(), 1000, channel, 1767225600, 999, 64, 1, 0x80 | 0x40, sizeof extra, extra);

  const auto sent = host.All();
  ASSERT_EQ(sent.size(), 1u);
  const HostMessage& r = sent[0].record;
  EXPECT_EQ(r.data, frame.data());
  EXPECT_EQ(r.dataLength, 1000u);
  EXPECT_EQ(r.source, channel);
  EXPECT_EQ(r.messageClass, 1u);
  EXPECT_EQ(r.subtype, 0x1000040u);
  EXPECT_EQ(r.payloadSize, 168u);
  EXPECT_EQ(r.payloadVersion, 1u);
  EXPECT_EQ(r.frameSeconds, 1767225600u);
  EXPECT_EQ(r.frameMilliseconds, 999);
  EXPECT_EQ(r.frameType, 1);
  EXPECT_EQ(r.frameFlags, 0xC0);
  EXPECT_EQ(r.extraLength, 128u);
  EXPECT_EQ(std::memcmp(r.extra, extra, 128), 0);
}

TEST(SendVideoFrame, WithoutExtraDataLeavesItsFieldsZero) {
  HostRecorder host;
  const char frame[3] = {};
  SendVideoFrame(frame, 3, 1, 2, 3, 8, 2, 0, 0, nullptr);
  ExpectZeroFrom(host.All().at(0).record, 0x54);
}

TEST(SendAudioFrame, LeavesEverythingAfterTheTimeZero) {
  HostRecorder host;
  const char frame[160] = {};
  SendAudioFrame(frame, sizeof frame, 0x1a0711, 1767225600, 20, 128);
  const auto sent = host.All();
  ASSERT_EQ(sent.size(), 1u);
  const HostMessage& r = sent[0].record;
  EXPECT_EQ(r.messageClass, 2u);
  EXPECT_EQ(r.subtype, 0x1000080u);
  EXPECT_EQ(r.source, 0x1a0711u);
  EXPECT_EQ(r.frameSeconds, 1767225600u);
  EXPECT_EQ(r.frameMilliseconds, 20);
  EXPECT_EQ(r.payloadSize, 168u);
  ExpectZeroFrom(r, 0x52);
}

}  // namespace
}  // namespace tessera::host
