#include "context/metadata_framer.h"

#include <algorithm>
#include <cstring>

#include <expat.h>

#include "host/host_log.h"

namespace tessera::context {

MetadataFramer::MetadataFramer() : parser(XML_ParserCreate(nullptr)) { InstallHandlers(); }

MetadataFramer::~MetadataFramer() {
  if (parser != nullptr) XML_ParserFree(parser);
}

void MetadataFramer::InstallHandlers() {
  if (parser == nullptr) return;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &MetadataFramer::OnStart, &MetadataFramer::OnEnd);
}

void MetadataFramer::Reset() {
  buffer.clear();
  bufferStart = 0;
  lastTagEnd = 0;
  frames.clear();
  ignoreDepth = totalDepth = 0;
  overDepth = false;
  if (parser != nullptr) {
    XML_ParserReset(parser, nullptr);
    InstallHandlers();
  }
}

bool MetadataFramer::Ignored(const char* name) const {
  return std::find(ignored.begin(), ignored.end(), name) != ignored.end();
}

std::uint64_t MetadataFramer::TagEnd() const {
  const XML_Index index = XML_GetCurrentByteIndex(parser);
  const int count = XML_GetCurrentByteCount(parser);
  return static_cast<std::uint64_t>(std::max<XML_Index>(index, 0)) + static_cast<std::uint64_t>(std::max(count, 0));
}

void MetadataFramer::OnStart(void* data, const char* name, const char**) {
  auto& self = *static_cast<MetadataFramer*>(data);
  self.lastTagEnd = self.TagEnd();
  if (++self.totalDepth > kMaxDepth) {
    // Nothing of a document nested this deep is handed on; the parser is stopped and the feed resets.
    self.overDepth = true;
    XML_StopParser(self.parser, XML_FALSE);
    return;
  }
  if (self.Ignored(name)) return;
  if (self.ignoreDepth == 0) {
    self.frames.push_front(
        {static_cast<std::uint64_t>(std::max<XML_Index>(XML_GetCurrentByteIndex(self.parser), 0)), 0});
  }
  ++self.ignoreDepth;
}

void MetadataFramer::OnEnd(void* data, const char* name) {
  auto& self = *static_cast<MetadataFramer*>(data);
  // For an empty element the end comes with its start tag: the frame ends where that tag does.
  const std::uint64_t end = self.TagEnd();
  self.lastTagEnd = end;
  if (self.totalDepth > 0) {
    --self.totalDepth;
  } else {
    host::Log(host::kLog50, "XML parse error - total depth is 0 at element %s.", name);
  }
  if (self.Ignored(name)) return;
  if (self.ignoreDepth > 0) {
    --self.ignoreDepth;
  } else {
    host::Log(host::kLog50, "XML parse error - ignore depth is 0 at element %s.", name);
  }
  if (self.ignoreDepth != 0) return;
  const auto open = std::find_if(self.frames.begin(), self.frames.end(), [](const Frame& f) { return f.length == 0; });
  if (open != self.frames.end() && end > open->start) open->length = end - open->start;
}

void MetadataFramer::Trim() {
  std::uint64_t keepFrom = lastTagEnd;
  for (const Frame& frame : frames) keepFrom = std::min(keepFrom, frame.start);
  if (keepFrom <= bufferStart) return;
  const std::uint64_t drop = std::min<std::uint64_t>(keepFrom - bufferStart, buffer.size());
  buffer.erase(0, static_cast<std::size_t>(drop));
  bufferStart += drop;
}

bool MetadataFramer::Feed(const std::uint8_t* bytes, std::size_t length, bool endOfFrame, const ElementSink& sink) {
  const auto* text = reinterpret_cast<const char*>(bytes);
  if (ignored.empty()) {
    // Every element counts: a document is what the stream marks as one, and is handed on whole.
    buffer.append(text, length);
    if (endOfFrame) {
      sink(buffer, true);
      buffer.clear();
      return true;
    }
    if (buffer.size() <= kMaxBufferedBytes) return true;
    buffer.clear();
    return false;
  }
  const bool fresh = bufferStart == 0 && buffer.empty();
  if (fresh && endOfFrame) {
    // A whole document in one piece needs no parser.
    sink(std::string_view(text, length), true);
    return true;
  }
  buffer.append(text, length);
  const bool parsed = parser != nullptr && XML_Parse(parser, text, static_cast<int>(length),
                                                     endOfFrame ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
  if (overDepth) {
    Reset();
    return false;
  }
  if (!parsed) {
    // Malformed: the document under way is lost, frames it closed in this piece included.
    Reset();
    return true;
  }
  const bool flush = totalDepth == 0;
  while (!frames.empty() && frames.back().length != 0) {
    const Frame frame = frames.back();
    frames.pop_back();
    if (frame.start >= bufferStart) {
      const auto offset = static_cast<std::size_t>(frame.start - bufferStart);
      if (offset < buffer.size()) {
        sink(std::string_view(buffer).substr(offset, static_cast<std::size_t>(frame.length)), flush);
      }
    }
  }
  if (flush) {
    Reset();
    return true;
  }
  Trim();
  if (buffer.size() > kMaxBufferedBytes) {
    Reset();
    return false;
  }
  return true;
}

}  // namespace tessera::context
