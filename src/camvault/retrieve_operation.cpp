/*
 * Writes a GUID's 16 bytes as text in array order, high nibble first, with a hyphen before bytes
 * 4, 6, 8 and 10.
 */
#include "camvault/retrieve_operation.h"

namespace ipcam {

std::string GuidText(const boost::uuids::uuid& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[guid.data[i] >> 4];
    text += kDigits[guid.data[i] & 0x0F];
  }
  return text;
}

}  // namespace ipcam
