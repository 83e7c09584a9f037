#pragma once
// The bank numbers in use for each camera address. Devices that share one camera take its video inputs
// bank by bank; each registers the bank it serves here and reads whether its address is shared.

#include <cstdint>
#include <set>
#include <string>

class AddressBanks {
 public:
  // Creates the address's entry when it is missing.
  virtual void AddAddressBank(const std::string& address, uint8_t bank) = 0;
  // An entry whose last bank goes stays, with no banks.
  virtual void RemoveAddressBank(const std::string& address, uint8_t bank) = 0;
  // Empty for an address without an entry.
  virtual std::set<uint8_t> GetAddressBanks(const std::string& address) const = 0;

 protected:
  ~AddressBanks() = default;
};
