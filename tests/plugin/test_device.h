/*
 * Stands in for a real ipDevice: gmock overrides let a test expect, count and answer the calls
 * that the code under test makes on a device. Calls a test gives no action fall back to gmock's
 * default values, except FillFdSets, whose default is set in the constructor. PolledEveryPass is
 * no mock and answers from a plain field. NiceDevice is the same mock without gmock's warnings
 * about calls no test expected.
 */
#pragma once
// A device the tests drive and watch. By default it has no socket and changes nothing.

#include <gmock/gmock.h>

#include <string>
#include <tinyxml.h>

#include "plugin/ip_device.h"

namespace tessera::testing {

class MockDevice : public ipDevice {
 public:
  explicit MockDevice(uint32_t number) : ipDevice(number) {
    using ::testing::_;
    using ::testing::Return;
    // Left alone, gmock would return 0 here, which is itself a valid descriptor number. An action
    // in a test's own EXPECT_CALL still takes precedence.
    ON_CALL(*this, FillFdSets(_, _, _)).WillByDefault(Return(-1));
  }

  MOCK_METHOD(int, FillFdSets, (DescriptorSet&, DescriptorSet&, DescriptorSet&), (override));
  MOCK_METHOD(bool, ProcessFdSets, (const DescriptorSet&, const DescriptorSet&, const DescriptorSet&), (override));
  MOCK_METHOD(void, OnTick, (uint64_t, uint16_t), (override));
  MOCK_METHOD(TiXmlElement*, WriteDeviceXml, (TiXmlElement&), (override));
  MOCK_METHOD(bool, ApplyDeviceXml, (const TiXmlElement&, bool), (override));
  MOCK_METHOD(void, OnWriteXml, (const TiXmlElement&), (override));
  MOCK_METHOD(void, OnWebServicesXml, (const TiXmlElement&), (override));
  MOCK_METHOD(void, WriteAnalyticsXml, (TiXmlElement&), (override));
  MOCK_METHOD(bool, ApplyAnalyticsXml, (const TiXmlElement&, bool), (override));
  MOCK_METHOD(void, OnRawData, (const void*, uint32_t, uint8_t), (override));
  MOCK_METHOD(void, OnNtpServerChanged, (), (override));
  MOCK_METHOD(void, AddPrivateXml, (TiXmlElement&), (override));
  MOCK_METHOD(std::string, GetAddress, (), (const, override));
  MOCK_METHOD(uint8_t, GetBank, (), (const, override));
  bool PolledEveryPass() const override { return polled; }

  // Read when the device takes its slot.
  bool polled = true;
};

using NiceDevice = ::testing::NiceMock<MockDevice>;

}  // namespace tessera::testing
