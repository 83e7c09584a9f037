/*
 * Hands documents to the plug-in's IOCTL or Write and keeps an account of what comes back. Lend
 * stores the document in a block, calls the plug-in with pointers into that block and notes
 * whether it was taken; CountRelease finds the block again by its data address. Summarise turns
 * the counts into lines and one verdict. One mutex guards the list and the index, and no block is
 * ever erased.
 */
#include "lent_blocks.h"

#include <fmt/format.h>

#include "message_kinds.h"

namespace tessera::standin {

bool LentBlocks::Lend(LentDocument document, const EntryPoints& entry) {
  Block* block = nullptr;
  {
    // The lock ends before the plug-in is called, so a release that arrives during that call can
    // take the mutex in CountRelease.
    std::lock_guard lock(mutex_);
    block = &blocks_.emplace_back();
    block->document = std::move(document);
    // Entered before the call, so even an early release finds its block; an empty document has no
    // data address to be found by.
    if (!block->document.bytes.empty()) byData_[block->document.bytes.data()] = block;
  }
  const auto& bytes = block->document.bytes;
  const void* data = bytes.empty() ? nullptr : bytes.data();
  const auto length = static_cast<uint32_t>(bytes.size());
  bool taken = false;
  if (block->document.kind == LentDocument::Kind::kConfiguration) {
    block->ioctl.kind = kConfigurationKind;
    block->ioctl.length = length;
    block->ioctl.data = data;
    entry.ioctl(&block->ioctl, &block->ioctlStatus);
    taken = block->ioctlStatus.queued == 1;
  } else {
    block->write.length = length;
    block->write.data = data;
    block->write.target = block->document.target;
    entry.write(&block->write, &block->writeStatus);
    taken = block->writeStatus.queued == 1;
  }
  std::lock_guard lock(mutex_);
  block->taken = taken;
  return taken;
}

bool LentBlocks::CountRelease(const void* data) {
  std::lock_guard lock(mutex_);
  const auto found = byData_.find(data);
  if (found == byData_.end()) return false;
  ++found->second->releases;
  return true;
}

bool LentBlocks::Summarise(std::FILE* out) const {
  std::lock_guard lock(mutex_);
  bool sound = true;
  // Raw blocks (host audio) are many: one line for each target.
  std::map<uint64_t, std::pair<std::size_t, std::size_t>> raw;  // target: blocks, those taken and released once
  for (const Block& block : blocks_) {
    if (block.document.target == 0) continue;
    // A block not taken is right with 0 releases, a taken one with exactly 1; a taken block
    // released twice makes the whole answer false.
    const bool right = block.taken ? block.releases == 1 : block.releases == 0;
    sound = sound && right;
    auto& [count, fine] = raw[block.document.target];
    ++count;
    fine += block.taken && block.releases == 1 ? 1 : 0;
  }
  for (const auto& [target, counts] : raw)
    fmt::print(out, "host: {} raw blocks to {:#x}: {} taken and released once\n", counts.first, target, counts.second);
  for (const Block& block : blocks_) {
    if (block.document.target != 0) continue;
    const char* kind = block.document.kind == LentDocument::Kind::kConfiguration ? "configuration" : "write";
    std::string verdict;
    if (!block.taken)
      verdict = block.releases == 0 ? "not taken" : fmt::format("not taken, yet released {} times", block.releases);
    else if (block.releases == 1)
      verdict = "released once";
    else
      verdict = fmt::format("released {} times", block.releases);
    sound = sound && (block.taken ? block.releases == 1 : block.releases == 0);
    fmt::print(out, "host: {} document from {} ({} bytes): {}\n", kind, block.document.origin,
               block.document.bytes.size(), verdict);
  }
  return sound;
}

}  // namespace tessera::standin
