// tessera-host: a stand-in for the video-management server. It loads the plug-in, drives its seven entry
// points in the host's order, answers what the plug-in asks of a host and prints what it receives.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "camera_summary.h"
#include "cipher.h"
#include "frame_gaps.h"
#include "lent_blocks.h"
#include "message_kinds.h"
#include "options.h"
#include "plugin_library.h"
#include "report.h"
#include "storage_desk.h"

namespace tessera::standin {
namespace {

// kExitNoLibrary also covers a library that loads but whose Load answers non-zero, and kExitUsage
// an output file that cannot be opened.
enum ExitStatus : int {
  kExitSound = 0,
  kExitNoLibrary = 1,
  kExitUsage = 2,
  kExitBlocksUnsound = 3,
  kExitNoFrames = 4,
};

// What the callback needs; the callback has no argument of its own for it.
struct HostState {
  int threshold = 0;
  // Null when the key file gave no cipher; AnswerCryptoRequest is then called with null.
  const PasswordCipher* cipher = nullptr;
  Report* report = nullptr;
  CameraSummary* summary = nullptr;
  LentBlocks* blocks = nullptr;
  // While empty it equals no source id, so no frame is written.
  std::optional<uint64_t> videoChannel;
  std::FILE* videoFile = nullptr;
  std::optional<uint64_t> audioChannel;
  std::FILE* audioFile = nullptr;
  FrameGaps* frameGaps = nullptr;
  StorageDesk* storage = nullptr;
};
// Set before Load, as the plug-in may call back from then on, and cleared after Unload; a callback
// outside that span answers 0.
std::atomic<HostState*> activeHost{nullptr};

// A view, not a copy: it is good only as long as the message's data is. A null pointer gives an
// empty view, whatever length the message states.
std::string_view DataOf(const HostMessage& message) {
  if (message.data == nullptr) return {};
  return {static_cast<const char*>(message.data), message.dataLength};
}

// A storage request among the class-4 documents: a reservation is answered from another thread, a release
// is only shown.
void TakeStorageRequest(HostState& host, const HostMessage& message) {
  const std::optional<StorageRequest> request = ReadStorageRequest(DataOf(message));
  if (!request) return;
  if (request->command == StorageRequest::Command::kRelease) {
    host.report->Note(fmt::format("storage {} released", request->guid));
    return;
  }
  if (!host.storage->Take(*request))
    host.report->Note(fmt::format("storage {} requested, not answered", request->guid));
}

// The return value is the plug-in's answer: the threshold for a query, the cipher's result for a
// crypto request, 0 otherwise. The host's fields are filled in before activeHost is set and not
// changed afterwards, so they are read without a lock.
int32_t Callback(HostMessage* message, void*) {
  HostState* const host = activeHost.load();
  if (message == nullptr || host == nullptr) return 0;
  Report& report = *host->report;
  switch (message->messageClass) {
    case kLog:
      if (message->subtype == kThresholdQuery) return host->threshold;
      report.LogLine(message->payloadWord, DataOf(*message));
      if (host->summary != nullptr) host->summary->LogLine(message->payloadWord, DataOf(*message));
      return 0;
    case kDocument:
    case kEventDocument:
    case kMetadataEvent:
      // All three classes are reported, but a metadata event goes no further; the summary takes
      // documents and events by separate methods, and only an event document is searched for a
      // storage request.
      report.Document(message->messageClass, DataOf(*message));
      if (host->summary != nullptr && message->messageClass == kDocument) host->summary->Document(DataOf(*message));
      if (host->summary != nullptr && message->messageClass == kEventDocument) host->summary->Event(DataOf(*message));
      if (host->storage != nullptr && message->messageClass == kEventDocument) TakeStorageRequest(*host, *message);
      return 0;
    case kRelease:
      if (!host->blocks->CountRelease(message->data))
        report.Note(fmt::format("release of a block that was never lent: {}", message->data));
      return 0;
    case kVideoFrame:
      // Timed before the file write below, so that a slow disk does not add to this frame's own
      // arrival time.
      if (host->frameGaps != nullptr) host->frameGaps->Frame(message->source);
      // The frame's bytes are the plug-in's until the callback returns, so they are written now.
      if (host->videoFile != nullptr && message->source == host->videoChannel && message->data != nullptr)
        std::fwrite(message->data, 1, message->dataLength, host->videoFile);
      report.Frame(message->messageClass, message->source);
      // A frame without data is passed to the report but not to the summary, which is handed the
      // bytes.
      if (host->summary != nullptr && message->data != nullptr) {
        host->summary->Frame(message->source, {static_cast<const uint8_t*>(message->data), message->dataLength},
                             message->frameSeconds, message->frameMilliseconds, std::chrono::steady_clock::now());
      }
      return 0;
    case kAudioFrame:
      if (host->audioFile != nullptr && message->source == host->audioChannel && message->data != nullptr)
        std::fwrite(message->data, 1, message->dataLength, host->audioFile);
      report.Frame(message->messageClass, message->source);
      return 0;
    case kCrypto: {
      // Only the lengths are shown: the texts are camera passwords.
      const uint64_t inputLength = message->payloadWord;
      const int32_t answer = AnswerCryptoRequest(host->cipher, *message);
      report.Note(fmt::format("{} request of {} bytes answered {}",
                              message->subtype == kDecrypt ? "decryption" : "encryption", inputLength, answer));
      return answer;
    }
    default:
      report.Note(fmt::format("message of class {} subtype {:#x}, {} bytes", message->messageClass,
                              message->subtype, message->dataLength));
      return 0;
  }
}

// Turns seconds from the options into clock ticks, dropping what is finer than a tick: 0.5 becomes
// 500 ms.
std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// False when the run ends first; it wakes in short steps, so that a long wait does not hold up the end.
bool SleepUntil(std::chrono::steady_clock::time_point due, const std::atomic<bool>& stop) {
  while (!stop && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The flag is read again after the wait, so a stop that comes together with the due time still
  // answers false. A due time already past means no sleep at all.
  return !stop;
}

// Lends the file's audio in blocks of 160 bytes (20 ms of G.711), each at its own time from the first on,
// until the file ends or the run does.
void LendAudio(const AudioInput& input, std::chrono::steady_clock::time_point begun, LentBlocks& blocks,
               const EntryPoints& entry, Report& report, const std::atomic<bool>& stop) {
  constexpr std::size_t kBlockBytes = 160;
  constexpr auto kBlockTime = std::chrono::milliseconds(20);
  const auto start = begun + Seconds(input.delaySeconds);
  std::size_t lent = 0;
  std::size_t refused = 0;
  for (std::size_t at = 0, i = 0; at < input.bytes.size(); at += kBlockBytes, ++i) {
    // Each due time is counted from the start, not from the block before, so delays do not add up:
    // block 50 is due 1 s after the start however late block 49 was, and an overdue block goes out
    // at once.
    if (!SleepUntil(start + kBlockTime * i, stop)) break;
    const auto first = input.bytes.begin() + static_cast<std::ptrdiff_t>(at);
    // The last block may be short: 400 bytes go out as 160, 160 and 80.
    const auto last = input.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlockBytes, input.bytes.size()));
    if (blocks.Lend({LentDocument::Kind::kWrite, input.path, {first, last}, input.channel}, entry))
      ++lent;
    else
      ++refused;
  }
  report.Note(
      fmt::format("audio from {} to {:#x}: {} blocks lent, {} not taken", input.path, input.channel, lent, refused));
}

// Looks beside the running program first. When the link cannot be read, the path is no more than a
// bare file name, so the error is tested before the path is used. The fallback is relative to the
// working directory and is not checked here.
std::string DefaultLibrary() {
  std::error_code error;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "libtessera.so";
  if (!error && std::filesystem::exists(beside, error)) return beside.string();
  return "build/release/libtessera.so";
}

// Waits for SIGINT or SIGTERM, the end of the run or the end of Read, printing frame rates every second;
// SIGUSR1 starts the frame gaps anew. It wakes only for those, so that the host itself costs next to nothing
// while the plug-in idles.
void Wait(const HostOptions& options, const std::atomic<bool>& readEnded, Report& report, const sigset_t& stop,
          FrameGaps& frameGaps, const CameraSummary& summary) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kRatesEvery = std::chrono::seconds(1);
  const auto start = Clock::now();
  // Without a limit the end lies beyond every wake time, so the minimum taken in the loop is the
  // next rates line.
  const auto end = options.seconds ? start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(*options.seconds))
                                   : Clock::time_point::max();
  auto lastRates = start;
  // The end of Read wakes nothing by itself: it is seen at the next wake, about a second later at
  // most.
  while (!readEnded) {
    const auto now = Clock::now();
    if (now >= end) return;
    // With a limit of 2.5 s the wakes fall at about 1, 2 and 2.5 s.
    const auto wake = std::min(end, lastRates + kRatesEvery);
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
    const timespec timeout{static_cast<time_t>(pause / 1'000'000'000), static_cast<long>(pause % 1'000'000'000)};
    // Relies on Run having blocked these signals. When the time passes without one it answers -1,
    // which matches none of the tests below.
    const int signal = sigtimedwait(&stop, nullptr, &timeout);
    if (signal == SIGINT || signal == SIGTERM) {
      report.Note(fmt::format("signal {}: closing", signal));
      return;
    }
    if (signal == SIGUSR1) frameGaps.Restart();
    const auto after = Clock::now();
    // SIGUSR1 can wake the loop early; the rates then wait until the second is full. They are
    // given the time that really passed, which may be a little more than a second.
    if (after - lastRates >= kRatesEvery) {
      report.FrameRates(std::chrono::duration<double>(after - lastRates).count());
      lastRates = after;
      // Asked only along with the rates, so the run may close up to about a second after the
      // channels have settled.
      if (options.untilStreaming && summary.Settled(after)) {
        report.Note(summary.AllDelivering(after) ? "every channel delivers: closing"
                                                 : "every camera failed and waits to connect again: closing");
        return;
      }
    }
  }
  report.Note("Read returned before Close");
}

// Sets everything up before Load, then runs Read on one thread, late documents and audio on
// another, and waits on this one. The order at the end matters: the lender and the storage desk
// stop first, then come Close, the end of Read, the gaps file, Unload and last the count of
// releases.
int Run(const HostOptions& options) {
  // Signals are taken by the main thread alone, so the plug-in's Read thread never sees one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  // Has to come before any thread is started, since a new thread inherits the mask of the one that
  // starts it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Report report(stdout);
  const std::string path = options.library.empty() ? DefaultLibrary() : options.library;
  PluginLibrary library(path);
  if (!library.Ok()) {
    std::fprintf(stderr, "tessera-host: %s\n", library.Error().c_str());
    return kExitNoLibrary;
  }
  std::string cipherError;
  const auto cipher = PasswordCipher::FromKeyFile(options.keyFile, cipherError);
  if (!cipher) report.Note(cipherError + "; encryption requests will be refused");

  // The output files are opened before Load is called, so a path that cannot be written ends the
  // run early. The deleter is not called for a null pointer, so an output nobody asked for needs
  // no care.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> videoFile(nullptr, &std::fclose);
  if (options.videoOutput) {
    videoFile.reset(std::fopen(options.videoOutput->path.c_str(), "wb"));
    if (!videoFile) {
      std::fprintf(stderr, "tessera-host: cannot write %s\n", options.videoOutput->path.c_str());
      return kExitUsage;
    }
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> audioFile(nullptr, &std::fclose);
  if (options.audioOutput) {
    audioFile.reset(std::fopen(options.audioOutput->path.c_str(), "wb"));
    if (!audioFile) {
      std::fprintf(stderr, "tessera-host: cannot write %s\n", options.audioOutput->path.c_str());
      return kExitUsage;
    }
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frameGapsFile(nullptr, &std::fclose);
  if (!options.frameGapsFile.empty()) {
    frameGapsFile.reset(std::fopen(options.frameGapsFile.c_str(), "w"));
    if (!frameGapsFile) {
      std::fprintf(stderr, "tessera-host: cannot write %s\n", options.frameGapsFile.c_str());
      return kExitUsage;
    }
  }

  LentBlocks blocks;
  FrameGaps frameGaps;
  CameraSummary summary;
  HostState state;
  state.threshold = options.threshold;
  state.cipher = cipher ? &*cipher : nullptr;
  state.report = &report;
  // --until-streaming needs the summary's knowledge of the channels even when no table is to be
  // printed.
  state.summary = options.summary || options.untilStreaming ? &summary : nullptr;
  state.blocks = &blocks;
  if (options.videoOutput) {
    state.videoChannel = options.videoOutput->channel;
    state.videoFile = videoFile.get();
  }
  if (options.audioOutput) {
    state.audioChannel = options.audioOutput->channel;
    state.audioFile = audioFile.get();
  }
  if (frameGapsFile) state.frameGaps = &frameGaps;
  const EntryPoints& entry = library.Entry();
  std::optional<StorageDesk> storage;
  if (options.storage.refuse || !options.storage.root.empty()) {
    // The answer is lent like any other write document, so its release is counted too. The lambda
    // holds references to the blocks, the entry points and the report, which are declared before
    // the desk and so outlive it.
    storage.emplace(options.storage, [&](std::string answer) {
      const bool taken =
          blocks.Lend({LentDocument::Kind::kWrite, "storage answer", {answer.begin(), answer.end()}}, entry);
      report.Note(fmt::format("storage answer {}: {}", taken ? "queued" : "not taken", answer));
    });
    state.storage = &*storage;
  }
  activeHost = &state;

  HostLoadInfo in{};
  in.callback = &Callback;
  PluginLoadInfo out{};
  const uint32_t loaded = entry.load(&in, &out);
  report.Note(fmt::format("loaded {}: Load answered {:#x}, plug-in id {:#x}", path, loaded, out.pluginId));
  // A failed Load is still followed by Unload, but not by Open, Read or Close.
  if (loaded != 0) {
    entry.unload();
    activeHost = nullptr;
    return kExitNoLibrary;
  }

  entry.open();
  std::atomic<bool> readEnded{false};
  // Read keeps its thread until it returns, so it gets one of its own; the flag tells Wait that it
  // has ended.
  std::thread reader([&] {
    entry.read();
    readEnded = true;
  });
  const auto begun = std::chrono::steady_clock::now();
  const auto lend = [&](const LentDocument& document) {
    // Lend gets a copy, so the block owns the bytes the plug-in reads and the options keep theirs.
    const bool taken = blocks.Lend(document, entry);
    report.Note(fmt::format("{} document from {} {}",
                            document.kind == LentDocument::Kind::kConfiguration ? "configuration" : "write",
                            document.origin, taken ? "queued" : "not taken"));
  };
  bool later = false;
  for (const LentDocument& document : options.documents) {
    if (document.afterSeconds > 0) {
      later = true;
      continue;
    }
    lend(document);
  }

  // What comes later is lent from a thread of its own while the run goes on.
  std::atomic<bool> lenderStop{false};
  // Stays without a thread when nothing is due later, hence the joinable test before the join.
  std::thread lender;
  if (later || options.audioInput) {
    lender = std::thread([&] {
      // Goes through the list in its order, not by time: behind a document due at 10 s, one due at
      // 5 s goes out at once. Audio follows the last document.
      for (const LentDocument& document : options.documents) {
        if (document.afterSeconds <= 0) continue;
        if (!SleepUntil(begun + Seconds(document.afterSeconds), lenderStop)) return;
        lend(document);
      }
      if (options.audioInput) LendAudio(*options.audioInput, begun, blocks, entry, report, lenderStop);
    });
  }

  Wait(options, readEnded, report, stop, frameGaps, summary);
  // The lender calls the plug-in's entry points, so it has to be gone before Close; a waiting
  // SleepUntil sees the flag after about 2 ms.
  lenderStop = true;
  if (lender.joinable()) lender.join();
  // The table shows the rates of the last seconds of the run, before Close stops the streams.
  const std::string table = options.summary ? summary.Text(std::chrono::steady_clock::now()) : "";
  // No answer is lent once Close has been called.
  if (storage) storage->Stop();
  entry.close();
  // Close comes first: a join before it could wait for a Read that nothing has told to end.
  reader.join();
  // Written once the Read thread is gone and can count no more frames into the histogram.
  if (frameGapsFile) frameGaps.Write(frameGapsFile.get());
  entry.unload();
  // Cleared only after Unload, so that releases made during Unload still reach the count that is
  // read next.
  activeHost = nullptr;
  const bool sound = blocks.Summarise(stdout);
  if (!table.empty()) {
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
  }
  // Unsound blocks outrank missing frames: with both, the status is 3. Without --summary, a run
  // that saw no frame can still answer 0.
  if (!sound) return kExitBlocksUnsound;
  return options.summary && !summary.AnyFrames() ? kExitNoFrames : kExitSound;
}

}  // namespace
}  // namespace tessera::standin

int main(int argc, char** argv) {
  using namespace tessera::standin;
  // Help goes to stdout with status 0, an error to stderr with the usage text and status 2, so a
  // script can tell a wish for help from a mistake.
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (std::holds_alternative<HelpWanted>(parsed)) {
    std::fputs(Usage(), stdout);
    return kExitSound;
  }
  if (const auto* error = std::get_if<OptionsError>(&parsed)) {
    std::fprintf(stderr, "tessera-host: %s\n\n%s", error->text.c_str(), Usage());
    return kExitUsage;
  }
  return Run(std::get<HostOptions>(parsed));
}
