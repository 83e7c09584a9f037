#include "util/base64.h"

#include <array>
#include <cstring>

namespace tessera::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kNotInAlphabet = 0xff;
constexpr std::size_t kGroupBytes = 3;
constexpr std::size_t kGroupChars = 4;
constexpr int kDefaultLineLength = 64;
constexpr int kLongLineLength = 76;
constexpr std::size_t kLineBreakSize = 2;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

constexpr const char* kErrorTexts[] = {
    "Operation was successful",
    "The given translation buffer was not of sufficient size",
    "The input did not represent a fully formed stream of octet couplings",
    "Invalid data",
};

void SetError(int* error, int code) {
  if (error != nullptr) *error = code;
}

std::size_t EncodedSize(std::size_t length) { return (length + kGroupBytes - 1) / kGroupBytes * kGroupChars; }

// Characters per line, or 0 for no line breaks.
std::size_t LineLength(uint32_t flags, int given) {
  switch (flags & kBase64LineModeMask) {
    case kBase64LineLengthGiven:
      if (given < 0) return kDefaultLineLength;
      return static_cast<std::size_t>(given);
    case kBase64Lines64:
      return kDefaultLineLength;
    case kBase64Lines76:
      return kLongLineLength;
    default:
      return 0;
  }
}

std::size_t WithLineBreaks(std::size_t encoded, std::size_t lineLength) {
  if (encoded == 0 || lineLength == 0) return encoded;
  const std::size_t lines = (encoded + lineLength - 1) / lineLength;
  return encoded + kLineBreakSize * (lines - 1);
}

}  // namespace

std::size_t Base64EncodeWithFlags(const void* source, std::size_t length, char* destination, std::size_t size,
                                  uint32_t flags, int lineLength, int* error) {
  SetError(error, kBase64Ok);
  const std::size_t line = LineLength(flags, lineLength);
  const std::size_t needed = WithLineBreaks(EncodedSize(length), line);
  if (destination == nullptr) return needed;
  if (size < needed) {
    SetError(error, kBase64BufferTooSmall);
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(source);
  std::size_t written = 0;
  std::size_t onLine = 0;
  auto put = [&](char c) {
    if (line != 0 && onLine == line) {
      destination[written++] = '\r';
      destination[written++] = '\n';
      onLine = 0;
    }
    destination[written++] = c;
    ++onLine;
  };
  for (std::size_t i = 0; i < length; i += kGroupBytes) {
    const std::size_t left = length - i;
    const uint32_t b0 = in[i];
    const uint32_t b1 = left > 1 ? in[i + 1] : 0;
    const uint32_t b2 = left > 2 ? in[i + 2] : 0;
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(left > 1 ? kAlphabet[(group >> 6) & 63] : kPad);
    put(left > 2 ? kAlphabet[group & 63] : kPad);
  }
  return written;
}

std::size_t Base64Encode(const void* source, std::size_t length, char* destination, std::size_t size) {
  return Base64EncodeWithFlags(source, length, destination, size, kBase64NoLineBreaks, 0, nullptr);
}

std::size_t Base64DecodeWithFlags(const char* text, std::size_t length, void* destination, std::size_t size,
                                  uint32_t flags, std::size_t* errorPosition, int* error) {
  SetError(error, kBase64Ok);
  const std::size_t needed = (length + kGroupChars - 1) / kGroupChars * kGroupBytes;
  if (destination == nullptr) return needed;
  if (size < needed) {
    SetError(error, kBase64BufferTooSmall);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(destination);
  std::size_t written = 0;
  uint8_t slots[kGroupChars] = {};
  std::size_t filled = 0;
  int padding = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    const uint8_t value = kDecodeTable[c];
    if (value != kNotInAlphabet || c == kPad) {
      if (value != kNotInAlphabet) {
        slots[filled++] = value;
        padding = 0;
      } else {
        slots[filled++] = 0;
        ++padding;
      }
      if (filled < kGroupChars) continue;
      filled = 0;
      out[written++] = static_cast<uint8_t>((slots[0] << 2) | (slots[1] >> 4));
      if (padding == 2) break;
      out[written++] = static_cast<uint8_t>((slots[1] << 4) | (slots[2] >> 2));
      if (padding == 1) break;
      out[written++] = static_cast<uint8_t>((slots[2] << 6) | slots[3]);
      if (padding > 0) break;
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    const bool blank = c == ' ' || c == '\t' || c == '\v' || c == '\b';
    const uint32_t rejecting = blank ? kBase64RejectBlanks : kBase64RejectUnknown;
    if ((flags & rejecting) == 0) continue;
    if (errorPosition != nullptr) *errorPosition = i;
    SetError(error, kBase64InvalidData);
    return 0;
  }
  return written;
}

std::size_t Base64Decode(const char* text, std::size_t length, void* destination, std::size_t size) {
  return Base64DecodeWithFlags(text, length, destination, size, 0, nullptr, nullptr);
}

std::string Base64EncodeToString(const void* data, std::size_t length) {
  std::string text(Base64Encode(data, length, nullptr, 0), '\0');
  Base64Encode(data, length, text.data(), text.size());
  return text;
}

std::string Base64EncodeToString(std::string_view data) { return Base64EncodeToString(data.data(), data.size()); }

std::string Base64DecodeToString(const char* text, std::size_t length) {
  std::string bytes(Base64Decode(text, length, nullptr, 0), '\0');
  bytes.resize(Base64Decode(text, length, bytes.data(), bytes.size()));
  return bytes;
}

std::string Base64DecodeToString(std::string_view text) { return Base64DecodeToString(text.data(), text.size()); }

const char* Base64ErrorText(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kErrorTexts))) return "";
  return kErrorTexts[code];
}

std::size_t Base64ErrorTextLength(int code) { return std::strlen(Base64ErrorText(code)); }

}  // namespace tessera::util
