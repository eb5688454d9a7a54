// The send queue of a socket: a FIFO of byte chunks, a lone frame taking only the memory its
// bytes need, a burst sharing few larger chunks. The main thread adds, the socket thread
// drains; both hold the lock (Lock/Unlock, or std::lock_guard on the object) around every
// other call. The queue owns its chunks. The drainer writes straight from the chunks' memory
// (PeekSlices) without the lock, so while a queue is drained only its drainer removes chunks
// (Consume, DeleteFirst, Clear, TakeAll), and Append writes only past the bytes a slice shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/socket.h"

// What a socket's send queue may hold unless its owner says otherwise: far above what a paced
// session queues, small enough that a peer that stops reading cannot grow the process much.
inline constexpr int64_t kDefaultSendQueueLimit = 8 * 1024 * 1024;

class TNetBuffer {
 public:
  // The largest chunk, and the size PeekFirst's destination must have.
  static constexpr uint32_t kMaxChunk = 65535;

  TNetBuffer() = default;
  ~TNetBuffer();
  TNetBuffer(const TNetBuffer&) = delete;
  TNetBuffer& operator=(const TNetBuffer&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  void Clear();
  // Appends a copy of the bytes; more than kMaxChunk bytes become several chunks in order,
  // so nothing is lost. Len 0 adds nothing.
  void AddChunk(const void* Buffer, uint32_t Len);
  // Appends a copy of the bytes. While less than kPackBytes are queued, it is AddChunk;
  // beyond, the bytes fill the room left in the last chunk first, and a new chunk has room
  // for kPackBytes, so that a burst takes few allocations and few slices. Len 0 adds nothing.
  void Append(const void* Buffer, uint32_t Len);
  static constexpr uint32_t kPackBytes = 16 * 1024;
  void DeleteFirst();
  // Copies the unsent bytes of the first chunk to Dest (kMaxChunk bytes of room) and returns
  // their count; 0 when the queue is empty.
  int PeekFirst(void* Dest) const;
  // Counts Count more bytes of the first chunk as sent; true when the chunk is all sent, or
  // when the queue is empty.
  bool MarkSent(uint32_t Count);
  // The unsent bytes of the first chunks, in order, as slices of the chunks' own memory: at
  // most `max_slices` chunks, and no chunk after the first once `max_bytes` are reached.
  // Returns the count (0 when empty). The slices stay valid until the chunks are removed.
  size_t PeekSlices(platform::TSendSlice* out, size_t max_slices, size_t max_bytes) const;
  // Counts `count` more bytes from the head as sent; chunks all sent leave the queue.
  void Consume(size_t count) { FreeChunks(Recycle(Detach(count))); }
  // The same in steps, so that the drainer frees memory outside the lock: Detach takes the
  // chunks all sent off the queue; Recycle keeps some of them for AddChunk to fill again
  // (a busy connection then allocates nothing per frame) and returns the rest, which
  // FreeChunks frees.
  struct TChunk;
  TChunk* Detach(size_t count);
  TChunk* Recycle(TChunk* list);
  static void FreeChunks(TChunk* list);
  // Appends the unsent bytes of every chunk to `out`, in order, and empties the queue.
  void TakeAll(std::string& out);
  // Bytes of all chunks, sent parts included.
  int TotalSize() const;
  // The same without the cap at INT32_MAX: the memory the queue's bytes take.
  int64_t QueuedBytes() const { return total_; }
  size_t ChunkCount() const { return count_; }
  bool Empty() const { return head_ == nullptr; }

 private:
  void Unlink();
  // A spare chunk that holds `len` bytes without wasting much, taken off the spares; or null.
  TChunk* TakeSpare(uint32_t len);
  // An empty chunk of `cap` bytes at the tail.
  TChunk* NewTail(uint32_t cap);

 public:
  // One allocation: this header, then `cap` bytes, of which `len` hold the chunk's bytes.
  struct TChunk {
    TChunk* next;
    uint32_t cap;
    uint16_t len;
    uint16_t sent;
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  };

 private:
  // Chunks kept for reuse, at most this many and this many bytes: enough for a line relayed
  // to a full room, little beside a socket's other memory.
  static constexpr size_t kMaxSpares = 1024;
  static constexpr size_t kMaxSpareBytes = 256 * 1024;

  std::mutex mutex_;
  TChunk* head_ = nullptr;
  TChunk* tail_ = nullptr;
  size_t count_ = 0;
  int64_t total_ = 0;
  TChunk* spares_ = nullptr;
  size_t spare_count_ = 0;
  size_t spare_bytes_ = 0;
};
