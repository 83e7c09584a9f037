#include "media/tunnel_channels.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/thread_read_buffer.h"

namespace ipcam {
namespace {

constexpr std::size_t kMinStatusLineBytes = 14;
constexpr std::size_t kMaxHeadEndBytes = 2;
constexpr std::uint16_t kHttpOk = 200;
constexpr std::uint16_t kFirstHttpStatus = 100;
constexpr std::uint16_t kLastHttpStatus = 599;
constexpr std::string_view kTransferEncoding = "transfer-encoding";

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A response body nobody reads (the POST's), so that the channel's data handler hears only the end.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// A camera answers a POST, or closes it, only once it takes no more of its body. While the upload waits
// for texts nothing shows that to libcurl, which would find out only by writing the next text into the
// closed connection, and that text would be lost.
bool PeerHasEnded(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  char byte = 0;
  const ssize_t got = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // An answer, a TLS alert, the end of the connection or its reset.
  return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int NoteSocket(void* self, curl_socket_t socket, curlsocktype) {
  *static_cast<curl_socket_t*>(self) = socket;
  return CURL_SOCKOPT_OK;
}

// Whether the socket noted at its creation is the one the running transfer uses: a transfer that took a
// connection libcurl kept from an earlier one made none, and one repeated after a challenge may have
// made another.
bool IsTransferSocket(CURL* easy, curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  long localPort = 0;
  long peerPort = 0;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK)
    return false;
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLength = sizeof local;
  socklen_t peerLength = sizeof peer;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return false;
  const auto port = [](const sockaddr_storage& address) -> long {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
  };
  return port(local) == localPort && port(peer) == peerPort;
}

bool IsHttpStatus(std::uint16_t code) {
  return code >= kFirstHttpStatus && code <= kLastHttpStatus && code != kStartReportCode;
}

// libcurl keeps a callback's user pointer for the rest of a received buffer, and for the whole of an
// upload, even when a callback has destroyed the channel it points to (the session closing its stream
// on an answer in the middle of a piece). So libcurl holds a ticket rather than the channel: the ticket
// of a destroyed channel finds nothing, and tickets are never issued twice.
template <typename Channel>
class ChannelTickets {
 public:
  static void* Issue(Channel* channel) {
    const std::uintptr_t ticket = ++last_;
    live_[ticket] = channel;
    return reinterpret_cast<void*>(ticket);
  }
  static void Withdraw(void* ticket) { live_.erase(reinterpret_cast<std::uintptr_t>(ticket)); }
  static Channel* Find(void* ticket) {
    const auto it = live_.find(reinterpret_cast<std::uintptr_t>(ticket));
    return it == live_.end() ? nullptr : it->second;
  }

 private:
  // The channels and libcurl's callbacks live on the processing thread.
  static thread_local inline std::unordered_map<std::uintptr_t, Channel*> live_;
  static thread_local inline std::uintptr_t last_ = 0;
};

using GetTickets = ChannelTickets<CRtspOverHttpGetChannel>;
using PostTickets = ChannelTickets<CRtspOverHttpPostChannel>;

}  // namespace

CRtspOverHttpGetChannel::CRtspOverHttpGetChannel(std::string url, ResponseCallback onResponse, BodyCallback onBody,
                                                 ConfigureCallback configure, IHttpChannel& httpChannel,
                                                 EndCallback onEnd)
    : url_(std::move(url)),
      onResponse_(std::move(onResponse)),
      onBody_(std::move(onBody)),
      configure_(std::move(configure)),
      http_(httpChannel),
      onEnd_(std::move(onEnd)),
      ticket_(GetTickets::Issue(this)) {}

CRtspOverHttpGetChannel::~CRtspOverHttpGetChannel() {
  liveness_.End();
  // The watch goes before the transfer, whose end closes the connection.
  takeConnection_.Cancel();
  bodyWatch_.Reset();
  GetTickets::Withdraw(ticket_);
  http_.Cancel();
}

bool CRtspOverHttpGetChannel::Start() {
  if (running_) return false;
  running_ = true;
  status_ = ResponseStatus{};
  headers_.clear();
  plainBody_ = false;
  const auto alive = liveness_.Watch();
  auto configure = [this, alive](CURL* easy) {
    if (!alive) return;
    easy_ = easy;
    socket_ = CURL_SOCKET_BAD;
    if (configure_) configure_(easy);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &NoteSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &socket_);
    // The body comes straight here, so that the channel's data handler hears only the transfer's end.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CRtspOverHttpGetChannel::ReceiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, ticket_);
  };
  auto header = [this, alive](const char* line, std::size_t length) {
    if (alive) OnHeaderLine(line, length);
  };
  auto ended = [this, alive](const char*, std::size_t) {
    if (!alive) return false;
    running_ = false;
    takeConnection_.Cancel();
    if (onEnd_) onEnd_(0, "the camera ended the tunnel");
    return false;
  };
  auto failed = [this, alive](std::uint16_t code, const char* text, std::size_t length) {
    if (!alive) return false;
    running_ = false;
    takeConnection_.Cancel();
    if (onEnd_) onEnd_(code, std::string(text ? text : "", text ? length : 0));
    return false;
  };
  http_.Start(url_, kConnectTimeoutSeconds, 0, configure, header, ended, failed);
  return true;
}

void CRtspOverHttpGetChannel::ReadBodyFromConnection() {
  if (!running_ || !plainBody_ || bodyWatch_.Active() || !url_.starts_with("http://")) return;
  // Not from inside libcurl, which may be in the middle of this answer's bytes: what it has read by the
  // next pass reaches the body handler first, through it.
  takeConnection_.After(tessera::platform::Nanoseconds(0), [this] { TakeConnection(); });
}

void CRtspOverHttpGetChannel::TakeConnection() {
  if (!running_ || !easy_ || bodyWatch_.Active() || !IsTransferSocket(easy_, socket_)) return;
  // Paused both ways, libcurl stops watching the connection and leaves it alone: it neither reads nor
  // runs the transfer until it is let go on again.
  if (curl_easy_pause(easy_, CURLPAUSE_ALL) != CURLE_OK) return;
  using tessera::platform::kIoException;
  using tessera::platform::kIoReadable;
  if (bodyWatch_.Watch(socket_, kIoReadable | kIoException,
                       [this](std::uint32_t ready) { OnConnectionReady(ready); }) != 0)
    curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void CRtspOverHttpGetChannel::OnConnectionReady(std::uint32_t ready) {
  // An error is left for libcurl to read, so that the GET ends with its code and text.
  if (ready & tessera::platform::kIoException) {
    GiveConnectionBack();
    return;
  }
  std::vector<char> own;  // only while the thread's buffer is in use further up the stack
  const tessera::util::ThreadReadBuffer<char, kBodyReadBytes> held(own);
  const std::span<char> buffer = held.Bytes();
  const auto alive = liveness_.Watch();
  const int socket = bodyWatch_.Fd();
  for (unsigned read = 0; read < kBodyReadsPerReady; ++read) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      // The camera closed the connection (or it failed): libcurl reads that end again and reports it.
      GiveConnectionBack();
      return;
    }
    const auto length = static_cast<std::size_t>(got);
    if (onBody_) onBody_(buffer.data(), length);
    if (!alive || !bodyWatch_.Active() || length < buffer.size()) return;
  }
}

void CRtspOverHttpGetChannel::GiveConnectionBack() {
  bodyWatch_.Reset();
  if (easy_ && running_) curl_easy_pause(easy_, CURLPAUSE_CONT);
}

size_t CRtspOverHttpGetChannel::ReceiveBody(char* data, size_t size, size_t count, void* ticket) {
  auto* channel = GetTickets::Find(ticket);
  const size_t length = size * count;
  if (channel && length != 0 && channel->onBody_) channel->onBody_(data, length);
  return length;
}

void CRtspOverHttpGetChannel::OnHeaderLine(const char* line, std::size_t length) {
  const std::string_view text(line, length);
  if (length >= kMinStatusLineBytes && (text.starts_with("HTTP/") || text.starts_with("RTSP/"))) {
    // A new head, such as the answer libcurl repeats the GET for after a challenge.
    headers_.clear();
    plainBody_ = false;
    status_ = ResponseStatus::Parse(std::span<const char>(line, length));
    return;
  }
  std::string kept;
  kept.reserve(length);
  for (const char c : text)
    if (c != '\r' && c != '\n') kept.push_back(c);
  if (kept.empty()) {
    if (length <= kMaxHeadEndBytes && onResponse_) {
      // libcurl decodes a transfer coding; without one the body is the bytes on the connection.
      plainBody_ = std::none_of(headers_.begin(), headers_.end(), [](const auto& field) {
        return std::equal(field.first.begin(), field.first.end(), kTransferEncoding.begin(), kTransferEncoding.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
      });
      // The head's fields are the answer's alone; the GET that runs on for hours keeps none of them.
      const ResponseStatus status = status_;
      const TunnelHeaders headers = std::move(headers_);
      headers_.clear();
      onResponse_(status, headers);
    }
    return;
  }
  const std::size_t colon = kept.find(':');
  if (colon == std::string::npos) return;
  const std::string_view view(kept);
  headers_.emplace(std::string(view.substr(0, colon)), std::string(Trim(view.substr(colon + 1))));
}

CRtspOverHttpPostChannel::CRtspOverHttpPostChannel(std::string url, const std::string& user,
                                                   const std::string& password, std::uint32_t authMethod,
                                                   bool verifyTls, ResponseCallback onResponse,
                                                   ConfigureCallback configure, TunnelErrorCallback onError)
    : url_(std::move(url)),
      http_(CreateHttpChannel("CurlContinuousEx", user, password, static_cast<std::int32_t>(authMethod), verifyTls, "")),
      onResponse_(std::move(onResponse)),
      configure_(std::move(configure)),
      onError_(std::move(onError)),
      ticket_(PostTickets::Issue(this)) {}

CRtspOverHttpPostChannel::~CRtspOverHttpPostChannel() {
  liveness_.End();
  PostTickets::Withdraw(ticket_);
  http_->Cancel();
  http_.reset();
  postData_.reset();
}

bool CRtspOverHttpPostChannel::Push(std::string text) {
  if (failed_ || text.empty()) return false;
  settled_ = next_;
  const auto full = [&] { return queue_.size() >= kMaxQueuedTexts || queuedBytes_ + text.size() > kMaxQueuedBytes; };
  // The texts the running POST carried beyond its length are kept only in case the camera ends it there.
  // A camera that goes on reading takes them too, so once they would fill the queue the oldest make room:
  // a new text is never refused for copies of what went out already.
  while (full() && next_ > 0) DropOldestBeyond();
  if (full()) return false;
  queuedBytes_ += text.size();
  queue_.push_back(std::move(text));
  if (running_ && paused_ && PeerHasEnded(socket_)) {
    // Ended while waiting: the new text goes on a new POST, with every text the camera did not take.
    http_->Cancel();
    running_ = false;
  }
  if (!running_) {
    StartPost();
  } else {
    paused_ = false;
    http_->Resume();  // the upload pauses whenever the queue runs empty
  }
  return true;
}

void CRtspOverHttpPostChannel::DropOldestBeyond() {
  beyondBytes_ -= queue_.front().size();
  queuedBytes_ -= queue_.front().size();
  queue_.pop_front();
  --next_;
  if (settled_ > 0) --settled_;
}

void CRtspOverHttpPostChannel::ReadFromTheFirstText() {
  next_ = 0;
  beyondBytes_ = 0;
  settled_ = 0;
  offset_ = 0;
}

void CRtspOverHttpPostChannel::StartPost() {
  running_ = true;
  paused_ = false;
  socket_ = CURL_SOCKET_BAD;
  takenThisPost_ = false;
  ReadFromTheFirstText();
  postBytes_ = 0;
  carried_.clear();
  carriedBytes_ = 0;
  rewindable_ = true;
  ++postsStarted_;
  postData_ = http_->CreatePostData();
  postData_->SetReadFunction(&CRtspOverHttpPostChannel::ReadCallback, ticket_);
  postData_->SetSeekFunction(&CRtspOverHttpPostChannel::SeekBody, ticket_);
  const auto alive = liveness_.Watch();
  const std::shared_ptr<IPostData> data = postData_;
  auto configure = [this, alive, data](CURL* easy) {
    if (!alive) return;
    if (configure_) configure_(easy, data);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &NoteSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &socket_);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    ApplyPostData(easy, data);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  };
  auto line = [this, alive](const char* text, std::size_t length) {
    if (alive && onResponse_) onResponse_(text, length);
  };
  auto ended = [this, alive](const char*, std::size_t) {
    if (alive) OnEnded(kHttpOk, "");
    return false;
  };
  auto failed = [this, alive](std::uint16_t code, const char* text, std::size_t length) {
    if (alive) OnEnded(code, std::string(text ? text : "", text ? length : 0));
    return false;
  };
  http_->Start(url_, kConnectTimeoutSeconds, 0, configure, line, ended, failed);
}

void CRtspOverHttpPostChannel::OnEnded(std::uint16_t code, const std::string& text) {
  running_ = false;
  // What the camera took within the POST's length is gone; the rest goes again, each text whole.
  ReadFromTheFirstText();
  const bool refused = code != kHttpOk && IsHttpStatus(code);
  if (!refused && !queue_.empty()) {
    fruitless_ = takenThisPost_ ? 0 : fruitless_ + 1;
    if (fruitless_ < kMaxFruitlessPosts) {
      StartPost();
      return;
    }
  }
  if (!refused && queue_.empty()) {
    if (takenThisPost_) fruitless_ = 0;
    return;  // the next text opens a new POST
  }
  // Refused, or ended again and again before taking anything: the texts waiting cannot be delivered.
  failed_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  if (onError_) onError_(code, text.empty() ? "the camera ended the tunnel's POST" : text);
}

size_t CRtspOverHttpPostChannel::ReadCallback(char* buffer, size_t size, size_t count, void* ticket) {
  auto* channel = PostTickets::Find(ticket);
  if (!channel) return CURL_READFUNC_ABORT;
  if (channel->next_ >= channel->queue_.size()) {
    channel->paused_ = true;
    return CURL_READFUNC_PAUSE;
  }
  const size_t room = size * count;
  const std::string& text = channel->queue_[channel->next_];
  const size_t n = std::min(room, text.size() - channel->offset_);
  std::memcpy(buffer, text.data() + channel->offset_, n);
  channel->offset_ += n;
  channel->postBytes_ += n;
  if (channel->offset_ == text.size()) {
    channel->offset_ = 0;
    const std::size_t limit = channel->announcedBodyBytes;
    if (limit == 0 || channel->postBytes_ <= limit) {
      channel->queuedBytes_ -= text.size();
      const auto at = channel->queue_.begin() + static_cast<std::ptrdiff_t>(channel->next_);
      if (channel->rewindable_ && channel->carriedBytes_ + at->size() <= kMaxQueuedBytes) {
        channel->carriedBytes_ += at->size();
        channel->carried_.push_back(std::move(*at));
      } else {
        // A chunked POST that has carried more than the queue may hold can no longer be repeated.
        channel->rewindable_ = false;
        channel->carried_.clear();
        channel->carriedBytes_ = 0;
      }
      channel->queue_.erase(at);
      channel->takenThisPost_ = true;
    } else {
      ++channel->next_;
      channel->beyondBytes_ += text.size();
      // Only texts that went out before the latest one was queued make room. Those that go out together,
      // in one burst, may all be still to take: by a camera that stopped reading at the length and is
      // about to end the POST, or by the repeat of a POST that is being challenged.
      while (channel->beyondBytes_ > limit && channel->settled_ > 0) channel->DropOldestBeyond();
    }
  }
  return n;
}

int CRtspOverHttpPostChannel::SeekBody(void* ticket, curl_off_t offset, int origin) {
  auto* channel = PostTickets::Find(ticket);
  if (!channel || offset != 0 || origin != SEEK_SET || !channel->rewindable_) return CURL_SEEKFUNC_CANTSEEK;
  // Back to the start of the body: what this POST carried goes again, ahead of what waits.
  for (auto text = channel->carried_.rbegin(); text != channel->carried_.rend(); ++text) {
    channel->queuedBytes_ += text->size();
    channel->queue_.push_front(std::move(*text));
  }
  channel->carried_.clear();
  channel->carriedBytes_ = 0;
  channel->ReadFromTheFirstText();
  channel->postBytes_ = 0;
  channel->takenThisPost_ = false;
  return CURL_SEEKFUNC_OK;
}

}  // namespace ipcam
