#pragma once
// The bridge between gSOAP and the plug-in's own HTTP channel. Registered on a gSOAP context, it takes the
// connect, send and receive hooks, so that gSOAP never opens a socket: a generated send stub's output is
// captured here (endpoint, SOAP action, the whole body in as many pieces as gSOAP writes it), the request
// queue puts it on the HTTP channel, and once the answer is in, the receive stub reads it back through
// the receive hook, over as many reads as it takes.

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/network_channel.h"

struct soap;
struct soap_plugin;

// What a send stub produced, ready for the HTTP channel.
struct CapturedRequest {
  std::string url;
  std::string action;
  std::vector<std::pair<ipcam::EChannelOption, std::any>> options;
  bool connectionClose = false;
  std::string_view body;  // valid until the plug-in captures the next request
};

class GsoapData {
 public:
  virtual ~GsoapData() = default;
  virtual CapturedRequest GetRequest() = 0;
  // The answer body; the view must stay valid while the receive stub reads it.
  virtual void SetResponse(std::size_t length, const char* data) = 0;
};

class CurlHttpPlugin : public GsoapData {
 public:
  static constexpr const char* kPluginId = "gSOAP-Curl";

  CapturedRequest GetRequest() override;
  // The same, with the options handed over rather than copied: the plug-in keeps none of them.
  CapturedRequest TakeRequest();
  void SetResponse(std::size_t length, const char* data) override;

  // Registers on the context and takes its connect, send and receive hooks. Answers gSOAP's code.
  int Install(soap* context);
  // Forgets everything of the previous request, the answer included.
  void Clear();
  // True once a send stub has handed over a body since the last Clear or Open.
  bool HasRequest() const { return !body_.empty(); }

  // The HTTP status of the answer being read, for a receive function that finds no SOAP message in it.
  void SetAnswerStatus(int32_t httpStatus) { answerStatus_ = httpStatus; }
  int32_t AnswerStatus() const { return answerStatus_; }
  // Whether the answer being read holds anything but white space.
  bool AnswerHasContent() const;
  // The plug-in registered on the context, or null.
  static const CurlHttpPlugin* Of(soap* context);

  int Open(soap* context, const char* endpoint, const char* host, int port);
  int Send(soap* context, const char* data, std::size_t length);
  std::size_t Recv(soap* context, char* buffer, std::size_t size);
  void SetConnectionClose(bool on) { connectionClose_ = on; }

 private:
  static int Create(soap* context, soap_plugin* record, void* plugin);
  static void Delete(soap* context, soap_plugin* record);
  // The captured request, with these options.
  CapturedRequest Captured(decltype(CapturedRequest::options) options) const;

  std::string body_;
  std::string url_;
  std::string action_;
  std::vector<std::pair<ipcam::EChannelOption, std::any>> options_;
  bool closeAdded_ = false;
  const char* responseData_ = nullptr;
  std::size_t responseLength_ = 0;
  std::size_t responseOffset_ = 0;
  int32_t answerStatus_ = 0;
  bool connectionClose_ = true;
};
