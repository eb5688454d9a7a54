/*
 * A byte queue kept as a linked list of heap chunks, each header followed by its bytes. AddChunk
 * and Append fill it at the tail; the sending side looks at the front with PeekFirst or
 * PeekSlices, then records progress with MarkSent or Detach. Detached chunks can come back through
 * Recycle as spares, which NewTail tries before it allocates. Nothing here takes a lock itself.
 */
#include "icq/net/net_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

TNetBuffer::~TNetBuffer() {
  Clear();
  FreeChunks(spares_);
}

void TNetBuffer::Clear() {
  while (head_ != nullptr) DeleteFirst();
}

TNetBuffer::TChunk* TNetBuffer::TakeSpare(uint32_t len) {
  // Frames of one connection come in a few sizes; a spare at most a quarter larger (or 64
  // bytes, for small ones) serves. Only the latest few are looked at, under the lock.
  const uint32_t most = len + std::max<uint32_t>(64, len / 4);
  // With len 100 a spare of 100 to 164 bytes fits, with len 1000 one of 1000 to 1250.
  int looked = 0;
  for (TChunk** at = &spares_; *at != nullptr && looked < 8; at = &(*at)->next, ++looked) {
    TChunk* spare = *at;
    if (spare->cap < len || spare->cap > most) continue;
    *at = spare->next;
    --spare_count_;
    spare_bytes_ -= spare->cap;
    return spare;
  }
  return nullptr;
}

// Leaves free room in the present tail unused, so separate calls never share a chunk; only input
// above kMaxChunk is split. A length of zero adds nothing.
void TNetBuffer::AddChunk(const void* Buffer, uint32_t Len) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  while (Len > 0) {
    const uint32_t part = std::min(Len, kMaxChunk);
    TChunk* chunk = NewTail(part);
    std::memcpy(chunk->bytes(), bytes, part);
    chunk->len = static_cast<uint16_t>(part);
    total_ += part;
    bytes += part;
    Len -= part;
  }
}

TNetBuffer::TChunk* TNetBuffer::NewTail(uint32_t cap) {
  TChunk* chunk = TakeSpare(cap);
  if (chunk == nullptr) {
    void* block = std::malloc(sizeof(TChunk) + cap);
    if (block == nullptr) throw std::bad_alloc();
    chunk = static_cast<TChunk*>(block);
    // Set only for a new block: a spare keeps its own cap, which may exceed the request.
    chunk->cap = cap;
  }
  chunk->next = nullptr;
  chunk->len = 0;
  chunk->sent = 0;
  if (tail_ != nullptr) {
    tail_->next = chunk;
  } else {
    head_ = chunk;
  }
  tail_ = chunk;
  ++count_;
  return chunk;
}

void TNetBuffer::Append(const void* Buffer, uint32_t Len) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  while (Len > 0) {
    // Below kPackBytes queued, every call is a chunk of its own, as AddChunk makes it.
    const bool deep = total_ >= kPackBytes;
    // Once the queue is deep, the tail's free room is used up first, and a new tail gets at least
    // kPackBytes so that later small calls can share it.
    TChunk* chunk = tail_;
    if (!deep || chunk == nullptr || chunk->len == chunk->cap) {
      const uint32_t part = std::min(Len, kMaxChunk);
      chunk = NewTail(deep ? std::max(part, kPackBytes) : part);
    }
    // The drainer may be writing the chunk's earlier bytes meanwhile; these go after them.
    const uint32_t part = std::min<uint32_t>(Len, chunk->cap - chunk->len);
    std::memcpy(chunk->bytes() + chunk->len, bytes, part);
    chunk->len = static_cast<uint16_t>(chunk->len + part);
    total_ += part;
    bytes += part;
    Len -= part;
  }
}

// Returns the chunks that exceed the spare limits; they are not freed here, so the caller has to
// pass them on to FreeChunks.
TNetBuffer::TChunk* TNetBuffer::Recycle(TChunk* list) {
  TChunk* rest = nullptr;
  while (list != nullptr) {
    TChunk* next = list->next;
    if (spare_count_ < kMaxSpares && spare_bytes_ + list->cap <= kMaxSpareBytes) {
      // Goes in at the front, so TakeSpare meets the latest spares first.
      list->next = spares_;
      spares_ = list;
      ++spare_count_;
      spare_bytes_ += list->cap;
    } else {
      list->next = rest;
      rest = list;
    }
    list = next;
  }
  return rest;
}

// Needs a non-empty queue. The whole len leaves total_ here, because sending part of a chunk does
// not lower it: a chunk of 100 bytes with 40 sent counts as 100 until it is unlinked.
void TNetBuffer::Unlink() {
  TChunk* first = head_;
  head_ = first->next;
  if (head_ == nullptr) tail_ = nullptr;
  --count_;
  total_ -= first->len;
}

void TNetBuffer::DeleteFirst() {
  TChunk* first = head_;
  if (first == nullptr) return;
  Unlink();
  std::free(first);
}

void TNetBuffer::TakeAll(std::string& out) {
  // total_ includes bytes already sent from the front chunk, so this may reserve slightly more
  // than is appended.
  out.reserve(out.size() + static_cast<size_t>(total_));
  while (head_ != nullptr) {
    out.append(reinterpret_cast<const char*>(head_->bytes() + head_->sent),
               head_->len - head_->sent);
    DeleteFirst();
  }
}

// Copies without advancing; Dest must have room for the front chunk's unsent bytes.
int TNetBuffer::PeekFirst(void* Dest) const {
  if (head_ == nullptr) return 0;
  int n = head_->len - head_->sent;
  std::memcpy(Dest, head_->bytes() + head_->sent, static_cast<size_t>(n));
  return n;
}

size_t TNetBuffer::PeekSlices(platform::TSendSlice* out, size_t max_slices,
                              size_t max_bytes) const {
  size_t count = 0;
  size_t bytes = 0;
  for (TChunk* chunk = head_; chunk != nullptr && count < max_slices; chunk = chunk->next) {
    // Checked before adding a slice, so the first always goes in and the sum may pass the limit:
    // chunks of 80, 80 and 80 with max_bytes 100 give two slices, 160 bytes. The slices point into
    // the chunks and last only as long as those do.
    if (count > 0 && bytes >= max_bytes) break;
    const size_t left = static_cast<size_t>(chunk->len - chunk->sent);
    out[count++] = platform::TSendSlice{chunk->bytes() + chunk->sent, left};
    bytes += left;
  }
  return count;
}

// Takes count sent bytes off the front and hands the finished chunks to the caller. With chunks of
// 100 and 50 and count 120, the first is detached and the second stays with sent at 20.
TNetBuffer::TChunk* TNetBuffer::Detach(size_t count) {
  TChunk* detached = nullptr;
  TChunk** tail = &detached;
  while (count > 0 && head_ != nullptr) {
    const size_t left = static_cast<size_t>(head_->len - head_->sent);
    if (count < left) {
      head_->sent = static_cast<uint16_t>(head_->sent + count);
      break;
    }
    count -= left;
    TChunk* first = head_;
    Unlink();
    *tail = first;
    // first->next still points into the queue until the next detached chunk or the final null
    // overwrites it.
    tail = &first->next;
  }
  *tail = nullptr;
  return detached;
}

void TNetBuffer::FreeChunks(TChunk* list) {
  while (list != nullptr) {
    TChunk* next = list->next;
    std::free(list);
    list = next;
  }
}

// True means the front chunk is finished, or there is none; removing it is left to the caller.
// With len 100 and sent 60, a Count of 50 is capped at 100 and gives true.
bool TNetBuffer::MarkSent(uint32_t Count) {
  if (head_ == nullptr) return true;
  uint32_t sent = head_->sent + Count;
  head_->sent = static_cast<uint16_t>(sent > head_->len ? head_->len : sent);
  return head_->sent >= head_->len;
}

int TNetBuffer::TotalSize() const {
  return total_ > INT32_MAX ? INT32_MAX : static_cast<int>(total_);
}
