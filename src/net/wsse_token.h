#pragma once
// The WS-Security UsernameToken with password digest (nonce, creation time, SHA-1 of both and the
// password) that a request carries instead of HTTP authentication.

#include <array>
#include <cstdint>
#include <string>

struct soap;

inline constexpr std::size_t kWsseNonceSize = 20;

// Base64 of SHA-1 (nonce + created + password).
std::string WssePasswordDigest(const std::array<uint8_t, kWsseNonceSize>& nonce, const std::string& created,
                               const std::string& password);

// 20 random bytes from the system's random source; false when it failed.
bool MakeWsseNonce(std::array<uint8_t, kWsseNonceSize>& nonce);

// Adds the Security header with the token to the context's next request. The offset variant stamps the
// token with the camera's time (local time + offset seconds). Answers gSOAP's code.
int AddUsernameTokenDigest(soap* context, const char* id, const std::string& user, const std::string& password);
int AddUsernameTokenDigestWithOffset(soap* context, const char* id, const std::string& user,
                                     const std::string& password, int64_t offsetSeconds);
