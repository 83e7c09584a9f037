#pragma once
// The device's event subscription as the device drives it, and what the subscription asks of its device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/stop_watch.h"

namespace onvif {
class ISoapSession;
}
class wsnt__NotificationMessageHolderType;
class _tev__SetSynchronizationPointResponse;

// What a pull point asks of the device it belongs to.
class DevicePullPointinfo {
 public:
  // The camera's events service; its address also begins the pull point's log lines.
  virtual const std::string& GetEventServiceAddress() = 0;
  // Scheme, host, port and first slash of the device service, for addresses rewritten behind NAT or TLS.
  virtual const std::string& GetRewriteRoot() = 0;
  // The Timeout of a PullMessages in seconds.
  virtual uint32_t GetPullPointRetryTimeout() = 0;
  virtual bool GetCreatePullPointWsaHeader() = 0;
  virtual bool IsNatEnabled() = 0;
  virtual bool IsRenewSupported() const = 0;
  virtual uint32_t GetPullPointMessageLimit() = 0;
  // The messages of one PullMessages answer, unparsed; they live until the call returns.
  virtual void HandlePullMessages(const std::vector<wsnt__NotificationMessageHolderType*>& messages) = 0;
  virtual void HandleSynchronizationPoint(const _tev__SetSynchronizationPointResponse& answer) = 0;
  virtual bool PullPointUnsubscribeRequired() = 0;
  virtual bool GetPullPointXmlCanonical() = 0;
  // Camera clock minus local clock, in seconds, as the device learnt it.
  virtual int64_t GetClockOffset() = 0;
  virtual void LogInfo(const std::string& line) = 0;
  virtual void LogError(const std::string& line) = 0;
  virtual std::unique_ptr<onvif::StopWatch> CreatePullPointTimer() = 0;
  virtual bool IsEnabled() const = 0;
  virtual uint32_t GetHttpMode() = 0;

 protected:
  ~DevicePullPointinfo() = default;
};

class PullPoint {
 public:
  enum State : uint32_t {
    kUninitialised = 0,
    kInitialised = 1,
    kPulling = 2,
    kRenewing = 3,
    kClosed = 4,
    kRetryWait = 5,
    kDisabled = 6,
  };

  virtual ~PullPoint() = default;
  virtual State GetState() const = 0;
  // Takes the standalone session made for it and subscribes.
  virtual void Initialize(std::unique_ptr<onvif::ISoapSession> session, bool renewSupported) = 0;
  // Unsubscribes after the next answer.
  virtual void Close() = 0;
  // Back to uninitialised; the session is deleted.
  virtual void Clear() = 0;
};

// Makes the pull point of a device.
class PullPointFactory {
 public:
  virtual std::unique_ptr<PullPoint> CreatePullPoint(DevicePullPointinfo& owner) = 0;

 protected:
  ~PullPointFactory() = default;
};
