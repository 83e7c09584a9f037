#pragma once
// A network channel runs one transfer at a time on the processing loop. Owners configure it through
// numbered options whose values are type-erased, start it with Execute, and hear of the end through the
// completion that the executor posts.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ipcam {

enum class EChannelOption : uint32_t {
  FreshConnect = 0,
  UserName = 1,
  Password = 2,
  PutBody = 3,
  AddHeader = 4,
  ConnectTimeout = 5,
  Timeout = 6,
  PostBody = 18,
  HeaderList = 19,
  Delete = 21,
  Get = 22,
  MultiPart = 23,
  PatchBody = 24,
  BearerToken = 25,
  AuthMethod = 27,
  ResponseHandler = 28,
  WriteToFile = 29,
  FollowLocation = 30,
  CustomWrite = 31,
  PostBodyView = 32,
  ForbidReuse = 33,
};

// SetOption answers.
enum ChannelOptionResult : int {
  kOptionApplied = 0,
  kOptionWrongType = 1,
  kOptionNotSupported = 2,
};

// The value of FreshConnect: only 0 (a fresh connection) is distinguished.
enum class EChannelOptionState : uint32_t { Fresh = 0, Reuse = 1 };

enum class AuthenticationMethod : uint32_t { Basic = 1, Digest = 2, None = 3, Any = 4 };

using HttpHeaderField = std::pair<std::string, std::string>;

// The outcome of one transfer; the body points into the channel and is valid only while the handler runs.
struct HttpResponseData {
  int32_t result = 1;  // 200 when the HTTP status is 200 and the connection status 0
  int32_t httpStatus = 0;
  int32_t transportStatus = -1;
  int32_t connectionStatus = -1;
  std::string effectiveUrl;
  std::string url;
  std::vector<HttpHeaderField> headers;
  const char* body = nullptr;
  std::size_t bodyLength = 0;  // counts the NUL the channel appends
  int32_t curlCode = 0;
  std::string errorText;
  // The answer outgrew the channel's limit and the transfer was cut off.
  bool tooLarge = false;
};

// True when handling the response changed something the host must be told of.
using HttpResponseHandler = std::function<bool(const HttpResponseData&)>;
using CustomWriteHandler = std::function<void(const char* data, std::size_t length)>;

// One part of a multipart form: entries of kind 1 name, 2 file path, 3 content type, 4 contents.
enum MultiPartEntryKind : int32_t { kPartName = 1, kPartFile = 2, kPartContentType = 3, kPartContents = 4 };
using HttpMultiPartEntry = std::pair<int32_t, std::string>;
using HttpMultiPart = std::vector<std::vector<HttpMultiPartEntry>>;

using ChannelCallback = std::function<void()>;

class INetworkChannel {
 public:
  virtual std::any GetHandle() = 0;
  virtual int Kind() = 0;
  virtual bool OnComplete(std::any result) = 0;
  virtual int SetOption(EChannelOption option, std::any value) = 0;
  virtual void Execute(const std::string& url, ChannelCallback callback1, ChannelCallback callback2,
                       ChannelCallback callback3) = 0;
  virtual void Cancel() = 0;
  virtual void Reset() = 0;
  virtual std::string LocalIp() = 0;
  virtual ~INetworkChannel() = default;
};

// Puts the transfers of channels on the executor and takes them off again.
class INetworkExecution {
 public:
  virtual ~INetworkExecution() = default;
  // Answers false when the executor refused the transfer; no completion will come then.
  virtual bool Register(const std::shared_ptr<INetworkChannel>& channel) = 0;
  virtual void Unregister(const std::shared_ptr<INetworkChannel>& channel) = 0;
};

}  // namespace ipcam
