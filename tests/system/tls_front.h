#pragma once
// A TLS front on 127.0.0.1 before a plain TCP server, with a certificate made for the run: socat, one child
// per connection, so that a connection the client keeps stays one connection to the server behind it.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tessera::system_test {

// Whether something accepts connections on that loopback port.
bool Accepts(uint16_t port);

class TlsFront {
 public:
  // The certificate and key go to NAME.pem and NAME.key in the working directory.
  TlsFront(uint16_t port, uint16_t target, const std::string& name = "front");
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool Listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

}  // namespace tessera::system_test
