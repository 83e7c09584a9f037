#pragma once
// The camera device as the manager sees it. TesseraDevice implements it.

#include <cstdint>
#include <string>

#include "platform/descriptor_set.h"

class TiXmlElement;

using tessera::platform::DescriptorSet;

// How a device came to exist.
struct ConfigMode {
  enum : uint32_t { kRestored = 0, kFromHost = 2 };
  uint32_t mode = kFromHost;
};

class ipDevice : public ConfigMode {
 public:
  explicit ipDevice(uint32_t number) : number_(number) {}
  virtual ~ipDevice() = default;

  // Adds the device's sockets to the sets; answers the highest descriptor added, or -1. The device also
  // prepares its own work here.
  virtual int FillFdSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) = 0;
  // Handles the ready sockets; true when the host must be told of a change.
  virtual bool ProcessFdSets(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error) = 0;
  virtual void OnTick(uint64_t unixSeconds, uint16_t milliseconds) = 0;
  // Adds the device's element to the capabilities document's "Devices" element; answers it, or null.
  virtual TiXmlElement* WriteDeviceXml(TiXmlElement& devices) = 0;
  virtual bool ApplyDeviceXml(const TiXmlElement& device, bool newOrRestored) = 0;
  virtual void OnWriteXml(const TiXmlElement& device) = 0;
  virtual void OnWebServicesXml(const TiXmlElement& device) {}
  virtual void WriteAnalyticsXml(TiXmlElement& analytics) {}
  virtual bool ApplyAnalyticsXml(const TiXmlElement& device, bool newOrRestored) { return false; }
  virtual void OnRawData(const void* data, uint32_t length, uint8_t subAddress) {}
  virtual void OnNtpServerChanged() = 0;
  // Rewrites the credentials of the element WriteDeviceXml returned, in the copy that is saved.
  virtual void AddPrivateXml(TiXmlElement& element) = 0;
  virtual std::string GetAddress() const { return {}; }
  // A device that finds its work only by being asked answers true: it prepares, processes and is ticked
  // on every pass of the loop, and the loop waits at most a millisecond. Otherwise it has its pass when a
  // descriptor or timer it owns (by its number) fires or it marks itself on the loop. Asked once, when
  // the device takes its slot.
  virtual bool PolledEveryPass() const { return true; }
  virtual uint8_t GetBank() const { return 0; }

  uint32_t Number() const { return number_; }

 private:
  uint32_t number_;
};
