// Progress blocks posted to a window of this process.
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ls/tools.h"

namespace {

// The block is a header followed by the payload. It is allocated as offsetof(data) + size + 1
// bytes, so data holds size bytes plus one spare.
struct TLSIPCBlock {
  int kind;
  size_t size;
  unsigned char data[1];
};

// The blocks posted and not yet freed: a message only counts when its
// parameter is one of them.
struct TLSIPCBlocks {
  std::mutex mutex;
  // Posting inserts blocks into this set and freeing removes them, so a received parameter is
  // dereferenced only while it is listed here.
  std::unordered_set<TLSIPCBlock*> live;
};

TLSIPCBlocks& Blocks() {
  static TLSIPCBlocks blocks;
  return blocks;
}

}  // namespace

UINT TLSTools::LSIPCMessage() {
  // The message is registered on the first call only and cached for the rest of the process.
  static const UINT message = RegisterWindowMessageW(L"Ambrel.LSIPCBlock");
  return message;
}

bool TLSTools::LSIPCPostMessage(HWND window, int kind, const void* data, size_t size) {
  if (!window || (!data && size)) return false;
  // For example, size 5 allocates offsetof(TLSIPCBlock, data) + 6 bytes.
  auto* block = static_cast<TLSIPCBlock*>(::operator new(offsetof(TLSIPCBlock, data) + size + 1));
  block->kind = kind;
  block->size = size;
  if (size) std::memcpy(block->data, data, size);
  {
    std::lock_guard lock(Blocks().mutex);
    // The block is listed before posting, because the receiver may handle the message before
    // PostMessageW returns.
    Blocks().live.insert(block);
  }
  if (PostMessageW(window, LSIPCMessage(), static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(block))) {
    return true;
  }
  // No message will carry this block, so it is freed here.
  LSIPCFreeMessage(reinterpret_cast<LPARAM>(block));
  return false;
}

bool TLSTools::LSIPCGetMessage(UINT msg, WPARAM, LPARAM lParam, const void** data, size_t* size, int* kind) {
  if (msg != LSIPCMessage() || !lParam) return false;
  auto* block = reinterpret_cast<TLSIPCBlock*>(lParam);
  std::lock_guard lock(Blocks().mutex);
  // An unknown or already freed parameter is refused without being read.
  if (!Blocks().live.count(block)) return false;
  if (data) *data = block->data;
  if (size) *size = block->size;
  if (kind) *kind = block->kind;
  return true;
}

void TLSTools::LSIPCFreeMessage(LPARAM lParam) {
  auto* block = reinterpret_cast<TLSIPCBlock*>(lParam);
  {
    std::lock_guard lock(Blocks().mutex);
    // erase returns 0 for a block that is not listed, so a second free of the same block does
    // nothing.
    if (!Blocks().live.erase(block)) return;
  }
  ::operator delete(block);
}
