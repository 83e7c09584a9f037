#pragma once
// The two HTTP transfers of an RTSP tunnel. The GET channel runs the long-lived GET whose body is the
// camera's side of the conversation: it splits each response head into its status line and headers,
// hands the complete head over, then streams the body. The POST channel runs the POST whose body is our
// side: a bounded queue of Base64 texts that the upload reads as they come, pausing while it is empty,
// that libcurl reads again from the start when it repeats the POST to answer a challenge, and that
// moves to a new POST when a camera ends the transfer early.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "media/tunnel_status_line.h"
#include "net/http_channel.h"
#include "platform/event_loop.h"
#include "platform/liveness.h"

namespace ipcam {

using TunnelHeaders = std::map<std::string, std::string>;
using TunnelErrorCallback = std::function<void(std::uint16_t code, const std::string& text)>;

class CRtspOverHttpGetChannel {
 public:
  using ResponseCallback = std::function<void(const ResponseStatus& status, const TunnelHeaders& headers)>;
  using BodyCallback = std::function<void(const char* data, std::size_t length)>;
  using ConfigureCallback = std::function<void(CURL* easy)>;
  // The GET has ended: cleanly (the camera closed it, code 0) or with a libcurl code or HTTP status.
  using EndCallback = std::function<void(std::uint16_t code, const std::string& text)>;

  static constexpr std::int32_t kConnectTimeoutSeconds = 9;
  static constexpr std::uint32_t kAuthAny = 3;

  // httpChannel is borrowed; it must outlive this object.
  CRtspOverHttpGetChannel(std::string url, ResponseCallback onResponse, BodyCallback onBody,
                          ConfigureCallback configure, IHttpChannel& httpChannel, EndCallback onEnd);
  ~CRtspOverHttpGetChannel();
  CRtspOverHttpGetChannel(const CRtspOverHttpGetChannel&) = delete;
  CRtspOverHttpGetChannel& operator=(const CRtspOverHttpGetChannel&) = delete;

  // Starts the GET, unless one is still running: a running transfer is left alone (starting again on a
  // busy HTTP channel would only fail it). Answers whether a transfer was started.
  bool Start();
  bool Running() const { return running_; }

  // From the loop's next pass on, the body of the running GET is read from its connection here, as the
  // bytes come, instead of through libcurl: plain HTTP with a body as it is on the wire (no transfer
  // coding) only; otherwise nothing changes. libcurl is paused meanwhile and takes the connection back
  // at its end or error, so that the GET ends as it always did.
  void ReadBodyFromConnection();
  bool ReadsBodyFromConnection() const { return bodyWatch_.Active(); }
  // How many bytes one read of the connection takes at most, and how many reads one readiness gets.
  static constexpr std::size_t kBodyReadBytes = 64 * 1024;
  static constexpr unsigned kBodyReadsPerReady = 4;

  // 1 Basic, 2 Digest (from the camera's challenge), 3 any method.
  std::uint32_t authMethod = kAuthAny;

  // One line of a response head; public for the tests of the head parse.
  void OnHeaderLine(const char* line, std::size_t length);

 private:
  static size_t ReceiveBody(char* data, size_t size, size_t count, void* ticket);
  void TakeConnection();
  void OnConnectionReady(std::uint32_t ready);
  void GiveConnectionBack();

  std::string url_;
  ResponseCallback onResponse_;
  BodyCallback onBody_;
  ConfigureCallback configure_;
  IHttpChannel& http_;
  EndCallback onEnd_;
  ResponseStatus status_;
  TunnelHeaders headers_;
  bool running_ = false;
  // The transfer's handle, known once it was configured.
  CURL* easy_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;  // the last connection the transfer made
  // The last answer head announced no transfer coding, so its body is the connection's bytes as they are.
  bool plainBody_ = false;
  tessera::platform::LoopTimer takeConnection_;
  tessera::platform::IoWatch bodyWatch_;
  void* ticket_;  // what libcurl holds for this channel, see ChannelTickets
  tessera::platform::Liveness liveness_;
};

class CRtspOverHttpPostChannel {
 public:
  using ResponseCallback = std::function<void(const char* line, std::size_t length)>;
  using ConfigureCallback = std::function<void(CURL* easy, const std::shared_ptr<IPostData>& data)>;

  static constexpr std::int32_t kConnectTimeoutSeconds = 9;
  // Requests and RTCP reports waiting for a slow or reconnecting POST; beyond that a text is refused.
  static constexpr std::size_t kMaxQueuedTexts = 256;
  static constexpr std::size_t kMaxQueuedBytes = 512 * 1024;
  // A camera that ends this many POSTs in a row before taking a single text is given up.
  static constexpr unsigned kMaxFruitlessPosts = 3;

  // Throws what the HTTP channel factory throws.
  CRtspOverHttpPostChannel(std::string url, const std::string& user, const std::string& password,
                           std::uint32_t authMethod, bool verifyTls, ResponseCallback onResponse,
                           ConfigureCallback configure, TunnelErrorCallback onError);
  ~CRtspOverHttpPostChannel();
  CRtspOverHttpPostChannel(const CRtspOverHttpPostChannel&) = delete;
  CRtspOverHttpPostChannel& operator=(const CRtspOverHttpPostChannel&) = delete;

  // Queues one text and makes sure a POST is running to carry it. False, with nothing queued, when the
  // queue is full or the channel has given up.
  bool Push(std::string text);

  std::size_t QueuedTexts() const { return queue_.size(); }
  // The camera refused the POST, or ended it again and again: nothing more is sent on this channel.
  bool HasGivenUp() const { return failed_; }
  unsigned PostsStarted() const { return postsStarted_; }

  // 0 selects the HTTP/1.0 form of the POST; the transport resets it at each GET response head.
  std::uint32_t postMode = 0;
  // The body length the running POST announces (0: none, chunked). A camera takes no more than that
  // from one POST and may end it there, so a text that goes out beyond it stays queued until a POST
  // has carried it within its length, or until newer texts need its room. Of those that went out before
  // the latest text was queued, only the newest that fit in one POST's length are kept: a new POST
  // carries no more of them within its own.
  std::size_t announcedBodyBytes = 0;

 private:
  void StartPost();
  // Forgets the oldest text that went out beyond the running POST's length.
  void DropOldestBeyond();
  // The next read of the body starts at the first queued text, none of them counted as gone out beyond.
  void ReadFromTheFirstText();
  void OnEnded(std::uint16_t code, const std::string& text);
  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* ticket);
  static int SeekBody(void* ticket, curl_off_t offset, int origin);

  std::string url_;
  std::unique_ptr<IHttpChannel> http_;
  ResponseCallback onResponse_;
  ConfigureCallback configure_;
  TunnelErrorCallback onError_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  // The texts the running POST has carried whole, kept so that libcurl can send them again when it
  // repeats the POST within the transfer (the answer to a camera's challenge).
  std::deque<std::string> carried_;
  std::size_t carriedBytes_ = 0;
  bool rewindable_ = true;
  std::size_t next_ = 0;     // the text the running POST reads from
  std::size_t beyondBytes_ = 0;  // of the texts before it, which went out beyond the POST's length
  std::size_t settled_ = 0;      // how many of those went out before the latest text was queued
  std::size_t offset_ = 0;   // bytes of that text it has taken
  std::size_t postBytes_ = 0;  // body bytes the running POST has taken
  std::shared_ptr<IPostData> postData_;
  bool running_ = false;
  bool paused_ = false;  // the upload waits for a text
  curl_socket_t socket_ = CURL_SOCKET_BAD;  // the running POST's connection
  bool takenThisPost_ = false;  // a text went out whole within the running POST's length
  unsigned fruitless_ = 0;
  unsigned postsStarted_ = 0;
  bool failed_ = false;
  void* ticket_;
  tessera::platform::Liveness liveness_;
};

}  // namespace ipcam
