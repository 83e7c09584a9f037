#pragma once
// Cuts the metadata track of a stream into complete XML elements. The track's bytes arrive in pieces that
// keep no element boundaries. Without an ignore list a document is what the stream marks as one (the
// marker of its last packet). With one, an incremental parser reports only where elements start and end,
// and every outermost element that is not an ignored name is handed on whole: with the document's root
// ignored, its children are handed on one by one while the root stays open.
//
// The framer keeps only the bytes from the oldest element still open (or from the end of the last tag
// when none is open), so a document whose root never closes costs no more than its largest child. That
// and the nesting are held to fixed limits; beyond them the framer starts afresh.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace tessera::context {

class MetadataFramer {
 public:
  static constexpr std::size_t kMaxBufferedBytes = 0x40000;
  static constexpr int kMaxDepth = 64;

  // An element cut from the track, with the flush flag: true when no document is left open after it.
  using ElementSink = std::function<void(std::string_view element, bool flush)>;

  MetadataFramer();
  ~MetadataFramer();
  MetadataFramer(const MetadataFramer&) = delete;
  MetadataFramer& operator=(const MetadataFramer&) = delete;

  void SetIgnoredElements(std::vector<std::string> names) { ignored = std::move(names); }
  const std::vector<std::string>& IgnoredElements() const { return ignored; }

  // Takes one piece of the track; endOfFrame is the marker of the document's last packet. Answers false
  // when the bytes went over a limit and were dropped (the caller logs it).
  bool Feed(const std::uint8_t* bytes, std::size_t length, bool endOfFrame, const ElementSink& sink);
  // Forgets the document under way.
  void Reset();

  std::size_t BufferedBytes() const { return buffer.size(); }
  // No document is under way: the next piece starts one.
  bool Idle() const { return bufferStart == 0 && buffer.empty(); }
  int Depth() const { return totalDepth; }

 private:
  struct Frame {
    std::uint64_t start = 0;   // the index of its start tag since the last reset
    std::uint64_t length = 0;  // 0 while open
  };

  static void OnStart(void* self, const char* name, const char** attributes);
  static void OnEnd(void* self, const char* name);
  bool Ignored(const char* name) const;
  void InstallHandlers();
  // The index just after the tag the parser reports now.
  std::uint64_t TagEnd() const;
  // Drops the bytes that no open element and no tag still to come can need.
  void Trim();

  XML_ParserStruct* parser = nullptr;
  std::vector<std::string> ignored;
  std::string buffer;
  std::uint64_t bufferStart = 0;  // the index of buffer[0]
  std::uint64_t lastTagEnd = 0;
  std::deque<Frame> frames;  // newest at the front
  int ignoreDepth = 0;
  int totalDepth = 0;
  bool overDepth = false;
};

}  // namespace tessera::context
