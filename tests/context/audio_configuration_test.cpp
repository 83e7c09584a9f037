// The audio configuration wrappers and the Media1 encoder record, from the records a camera's answers give.
#include "context/audio_configuration.h"

#include <gtest/gtest.h>

#include "context/audio_encoder_record.h"
#include "soapH.h"

namespace tessera::context {
namespace {

// Owns the gSOAP context that the records come from. Whatever a test makes with soap_new_ belongs
// to that context, so no test deletes a record, and a pointer to one is good until TearDown.
class AudioConfigurationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The order matters: soap_destroy deletes the managed C++ objects, soap_end frees the rest of
    // the managed data, and both need the context that soap_free then releases.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
  }
  // An empty vector gives a list that is present but has no items, a different case from a null
  // list pointer; the decoder test uses both.
  tt__IntItems* Items(std::vector<int> values) {
    auto* items = soap_new_tt__IntItems(soap);
    items->Items = std::move(values);
    return items;
  }
  struct soap* soap = soap_new();
};

TEST_F(AudioConfigurationTest, Media2NamesAreReadExactly) {
  const struct {
    const char* text;
    AudioEncoding code;
  } cases[] = {{"G711-0", kAudioG711},         {"PCMU", kAudioPcmu},     {"audio/G711-0", kAudioMimeG711},
               {"audio/PCMU", kAudioMimePcmu}, {"pcmu", kAudioUnusable}, {"G711", kAudioUnusable},
               {"G726", kAudioUnusable}};
  for (const auto& c : cases) {
    auto* record = soap_new_tt__AudioEncoder2Configuration(soap);
    record->Encoding = c.text;
    const AudioEncoder2Configuration wrapper(record);
    EXPECT_EQ(wrapper.GetEncoding(), c.code) << c.text;
    EXPECT_EQ(wrapper.IsSupported(), c.code != kAudioUnusable) << c.text;
    // The text is kept as it came even where no code fits, so G726 is unusable and still reads
    // back as G726.
    EXPECT_EQ(wrapper.EncodingText(), c.text);
    EXPECT_EQ(wrapper.ToString(), "string2");
  }
  auto* aac = soap_new_tt__AudioEncoderConfiguration(soap);
  aac->Encoding = tt__AudioEncoding::AAC;
  const AudioEncoderConfiguration media1(aac);
  EXPECT_EQ(media1.GetEncoding(), kAudioAac);
  EXPECT_TRUE(media1.IsSupported());
  EXPECT_EQ(media1.ToString(), "string1");
}

TEST_F(AudioConfigurationTest, DecoderRatesAreTheLastItemsOrTheDefaults) {
  auto* options = soap_new_tt__AudioEncoder2ConfigurationOptions(soap);
  options->Encoding = "PCMU";
  options->BitrateList = Items({64, 32});
  options->SampleRateList = Items({});
  // Of the bit rates 64 and 32 the last counts, not the highest, so 32 comes back with no change
  // of unit. The sample-rate list is there but empty, so the default of 8000 applies.
  const AudioDecoder2Configuuration listed("D", "Decoder", options);
  EXPECT_EQ(listed.GetBitrate(), 32u);
  EXPECT_EQ(listed.GetSampleRate(), 8000u);
  EXPECT_EQ(listed.GetToken(), "D");
  options->BitrateList = nullptr;
  EXPECT_EQ(AudioDecoder2Configuuration("D", "Decoder", options).GetBitrate(), 64000u);

  auto* empty = soap_new_tt__AudioEncoderConfigurationOptions(soap);
  // No encoding is filled in here, and the wrapper then drops even the token and name it was
  // given.
  const AudioDecoderConfiguuration none("T", "N", empty);
  EXPECT_EQ(none.GetToken(), "");
  EXPECT_EQ(none.GetName(), "");
  EXPECT_EQ(none.GetEncoding(), kAudioUnusable);
}

TEST_F(AudioConfigurationTest, TheRecordTakesTheFirstG711OptionsLastRatesAndWritesBackAsG711) {
  AudioEncoderRecord record;
  record.token = "A";
  record.encoding = static_cast<int>(tt__AudioEncoding::G726);
  record.bitrate = 16;
  record.ipv4Address = "0.0.0.0";
  _trt__GetAudioEncoderConfigurationOptionsResponse answer;
  answer.Options = soap_new_tt__AudioEncoderConfigurationOptions(soap);
  // G726 comes first and is what the record holds, yet the scan passes over it: the encoding
  // becomes G711 and the bit rate goes from 16 to 64, the last of its list.
  for (const auto encoding : {tt__AudioEncoding::G726, tt__AudioEncoding::G711}) {
    auto* option = soap_new_tt__AudioEncoderConfigurationOption(soap);
    option->Encoding = encoding;
    option->BitrateList = Items({32, 64});
    option->SampleRateList = Items({8});
    answer.Options->Options.push_back(option);
  }
  ASSERT_TRUE(ScanAudioEncoderOptions(record, answer));
  EXPECT_EQ(record.encoding, static_cast<int>(tt__AudioEncoding::G711));
  EXPECT_EQ(record.bitrate, 64);
  // Taking off the last option leaves G726 alone, with no G711 to take, so the scan reports false.
  answer.Options->Options.pop_back();
  EXPECT_FALSE(ScanAudioEncoderOptions(record, answer));

  record.encoding = 7;  // outside ONVIF's three
  const tt__AudioEncoderConfiguration* written = BuildAudioEncoderConfiguration(record, soap);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Encoding, tt__AudioEncoding::G711);
  ASSERT_NE(written->Multicast, nullptr);
  ASSERT_NE(written->Multicast->Address, nullptr);
  ASSERT_NE(written->Multicast->Address->IPv4Address, nullptr);
  EXPECT_EQ(written->Multicast->Address->IPv6Address, nullptr);
  EXPECT_EQ(BuildAudioEncoderConfiguration(record, nullptr), nullptr);
}

}  // namespace
}  // namespace tessera::context
