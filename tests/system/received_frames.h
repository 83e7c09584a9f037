#pragma once
// The video frames the recording host received on one channel, and what their times must show: one
// picture period between neighbours, on the clock the frame-time rule puts them on.

#include <cstdint>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/frame_hashes.h"

namespace tessera::system_test {

inline constexpr int64_t kPictureMs = 40;  // the test clips' 25 pictures a second

std::vector<const Received*> FramesOf(const Record& record, uint64_t channel);

// Milliseconds since 1970 that the frame was stamped with, and that time minus the host's clock when the
// frame came.
int64_t FrameTimeMs(const Received& frame);
int64_t LagMs(const Received& frame);

// Until the camera's first sender report its frames can only be timed by our clock; from then on they
// carry `lagAfterReportMs` against it. Apart from that change, and `otherSteps` steps more, each frame is
// one picture period after the one before.
void ExpectFrameTimes(const std::vector<const Received*>& frames, int64_t lagAfterReportMs, int otherSteps);

// Writes the frames out as one Annex-B file at `path`, decodes it with FFmpeg and checks that each frame is
// one picture and that the pictures are a run of the source's own; the run found goes to `span`. A failure
// is a fatal one: call it inside ASSERT_NO_FATAL_FAILURE or EXPECT_NO_FATAL_FAILURE.
void ExpectFramesDecodeToSource(const std::vector<const Received*>& frames, const std::string& path,
                                const std::vector<std::string>& source, tessera::testing::SourceSpan* span = nullptr);

// Every log line, one a line, for a failure message.
std::string LogText(const Record& record);

}  // namespace tessera::system_test
