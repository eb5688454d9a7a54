#include "icq/net/net_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"

namespace {

std::string Peek(const TNetBuffer& q) {
  std::string out(TNetBuffer::kMaxChunk, '\0');
  out.resize(static_cast<size_t>(q.PeekFirst(out.data())));
  return out;
}

// The two ways of adding: a chunk per call, and the socket's packed stream.
enum class Adding { Chunks, Packed };

void Add(TNetBuffer& q, Adding how, const std::string& bytes) {
  const auto len = static_cast<uint32_t>(bytes.size());
  if (how == Adding::Chunks) {
    q.AddChunk(bytes.data(), len);
  } else {
    q.Append(bytes.data(), len);
  }
}

const Adding kBothWays[] = {Adding::Chunks, Adding::Packed};

// The bytes a gathered write of the slices would send.
std::string Gathered(const platform::TSendSlice* slices, size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i)
    bytes.append(static_cast<const char*>(slices[i].data), slices[i].len);
  return bytes;
}

TEST(NetBuffer, ChunksLeaveInOrderAndPartialSendsResume) {
  TNetBuffer q;
  std::lock_guard<TNetBuffer> lock(q);
  EXPECT_EQ(Peek(q), "");
  EXPECT_TRUE(q.MarkSent(5));  // an empty queue counts as all sent
  q.AddChunk("hello", 5);
  q.AddChunk("", 0);  // adds nothing
  q.AddChunk("world!", 6);
  EXPECT_EQ(q.ChunkCount(), 2u);
  EXPECT_EQ(q.TotalSize(), 11);
  EXPECT_EQ(Peek(q), "hello");
  EXPECT_FALSE(q.MarkSent(2));
  EXPECT_EQ(Peek(q), "llo");
  EXPECT_EQ(q.TotalSize(), 11);  // sent bytes still count
  EXPECT_TRUE(q.MarkSent(3));
  q.DeleteFirst();
  EXPECT_EQ(Peek(q), "world!");
  EXPECT_EQ(q.TotalSize(), 6);
  q.Clear();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.TotalSize(), 0);
  q.DeleteFirst();  // nothing to delete
  q.AddChunk("again", 5);
  EXPECT_EQ(Peek(q), "again");
}

// A gathered write takes the queue's chunks in place; whatever part of it the system takes
// (a short write stopping inside a chunk, at a boundary, or taking it all), the rest follows
// exactly once and in order.
TEST(NetBuffer, SlicesCoverTheQueueInOrderWhateverEachWriteTakes) {
  const std::vector<std::string> frames = {
      "a", "bcd", std::string(300, 'e'), "fgh", std::string(70000, 'i'), "j"};
  std::string all;
  for (const auto& f : frames) all += f;
  const std::vector<size_t> writes[] = {
      {1000000},              // everything at once
      {1, 1, 1, 1, 1},        // a byte at a time to begin with
      {2, 3, 299, 1, 65536},  // stops inside, at and just past chunk ends
      {4, 300},               // ends exactly at chunk boundaries
  };
  for (const Adding how : kBothWays) {
    for (const auto& sizes : writes) {
      SCOPED_TRACE(::testing::PrintToString(sizes) + (how == Adding::Packed ? " packed" : ""));
      TNetBuffer q;
      std::lock_guard<TNetBuffer> lock(q);
      for (const auto& f : frames) Add(q, how, f);
      std::string out;
      for (size_t w = 0; !q.Empty(); ++w) {
        platform::TSendSlice slices[4];
        const size_t n = q.PeekSlices(slices, 4, 1000);
        ASSERT_GT(n, 0u);
        const std::string gathered = Gathered(slices, n);
        ASSERT_TRUE(gathered == all.substr(out.size(), gathered.size()))
            << "write " << w << " does not start at byte " << out.size() << " of the queue";
        const size_t take =
            std::min(gathered.size(), w < sizes.size() ? sizes[w] : gathered.size());
        out += gathered.substr(0, take);
        q.Consume(take);
      }
      EXPECT_EQ(out, all);
      EXPECT_EQ(q.QueuedBytes(), 0);
    }
  }
}

// Chunks that were sent are filled again by later frames; a reused chunk carries exactly the
// new frame's bytes, whatever size it had before.
TEST(NetBuffer, ReusedChunksCarryTheNewBytesOnly) {
  for (const Adding how : kBothWays) {
    SCOPED_TRACE(how == Adding::Packed ? "packed" : "chunks");
    TNetBuffer q;
    std::lock_guard<TNetBuffer> lock(q);
    const size_t sizes[] = {100, 120, 90, 5000, 1, 65535, 64, 4000, 130};
    std::string expected, got;
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string frame(sizes[i], static_cast<char>('a' + (round * 9 + i) % 26));
        Add(q, how, frame);
        expected += frame;
      }
      while (!q.Empty()) {
        platform::TSendSlice slices[3];
        const std::string gathered = Gathered(slices, q.PeekSlices(slices, 3, 1 << 20));
        got += gathered;
        q.Consume(gathered.size());
      }
      EXPECT_EQ(q.QueuedBytes(), 0);
    }
    EXPECT_TRUE(got == expected) << "the bytes differ from byte "
                                 << (std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                     got.begin());
  }
}

// The socket thread writes from slices it took under the lock while the main thread goes on
// appending: bytes appended meanwhile, into the same chunk or the next, leave what a slice
// shows untouched and come in the next write. A burst takes few chunks; a short queue, a
// chunk per frame.
TEST(NetBuffer, AppendPacksABurstAndLeavesTakenSlicesAsTheyWere) {
  TNetBuffer q;
  std::lock_guard<TNetBuffer> lock(q);
  q.Append("lone", 4);
  EXPECT_EQ(q.ChunkCount(), 1u);
  std::string all = "lone";
  for (int i = 0; i < 100; ++i) {
    const std::string frame(1006, static_cast<char>('a' + i % 26));
    q.Append(frame.data(), static_cast<uint32_t>(frame.size()));
    all += frame;
  }
  // A chunk each for the lone frame and the first 17, until 16 KiB are queued; the other 83
  // in six chunks of 16 KiB.
  EXPECT_EQ(q.ChunkCount(), 24u);
  EXPECT_EQ(q.QueuedBytes(), static_cast<int64_t>(all.size()));

  std::string out;
  for (int round = 0; !q.Empty(); ++round) {
    platform::TSendSlice slices[4];
    const size_t n = q.PeekSlices(slices, 4, 20000);
    const std::string shown = Gathered(slices, n);
    if (round < 20) {
      // Appended while the write runs: enough to fill the tail chunk's room and pass it.
      const std::string more(TNetBuffer::kPackBytes / 3 + round, static_cast<char>('A' + round));
      q.Append(more.data(), static_cast<uint32_t>(more.size()));
      all += more;
    }
    ASSERT_TRUE(Gathered(slices, n) == shown)
        << "an append changed the bytes of a taken slice in round " << round;
    ASSERT_TRUE(shown == all.substr(out.size(), shown.size())) << "round " << round;
    // A short write, stopping inside a chunk every other round.
    const size_t take = round % 2 == 0 ? shown.size() : shown.size() / 2 + 1;
    out += shown.substr(0, take);
    q.Consume(take);
  }
  EXPECT_TRUE(out == all);
  EXPECT_EQ(q.QueuedBytes(), 0);
}

TEST(NetBuffer, ABatchStopsAtItsSliceOrByteBoundButTakesOneChunkAlways) {
  TNetBuffer q;
  std::lock_guard<TNetBuffer> lock(q);
  const std::string big(5000, 'b');
  for (int i = 0; i < 10; ++i) q.AddChunk("12345", 5);
  platform::TSendSlice slices[8];
  EXPECT_EQ(q.PeekSlices(slices, 8, 1 << 20), 8u);  // the slice bound
  EXPECT_EQ(q.PeekSlices(slices, 8, 12), 3u);       // the byte bound: 5 + 5 + 5 passes 12
  q.Clear();
  q.AddChunk(big.data(), static_cast<uint32_t>(big.size()));
  q.AddChunk("x", 1);
  EXPECT_EQ(q.PeekSlices(slices, 8, 100), 1u);  // one chunk past the bound still goes
  EXPECT_EQ(slices[0].len, 5000u);
}

TEST(NetBuffer, MoreThanOneChunkHoldsIsSplitNotCut) {
  TNetBuffer q;
  std::string big(70000, 'x');
  big[65534] = 'a';
  big[65535] = 'b';
  std::lock_guard<TNetBuffer> lock(q);
  q.AddChunk(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_EQ(q.ChunkCount(), 2u);
  EXPECT_EQ(q.TotalSize(), 70000);
  std::string first = Peek(q);
  EXPECT_EQ(first.size(), 65535u);
  EXPECT_EQ(first.back(), 'a');
  q.DeleteFirst();
  std::string second = Peek(q);
  EXPECT_EQ(second.size(), 70000u - 65535u);
  EXPECT_EQ(second.front(), 'b');
}

// Producers add numbered chunks the way SendData does, waking the drain only when the queue
// was empty; the drain sleeps on the same kind of wake-up the socket thread sleeps on and
// stops once every producer is done and the queue is empty. Every chunk must come out once,
// each producer's in its order: a queue touched without its lock loses, repeats or tears
// chunks, which this sees in any build, not only under a race detector.
TEST(NetBuffer, ManyProducersAndOneDrainLoseNothingAndKeepEachOrder) {
  constexpr int kProducers = 4;
  constexpr uint32_t kChunks = 5000;
  TNetBuffer q;
  platform::TWakeEvent wake;
  ASSERT_GE(wake.fd(), 0);
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < kChunks; ++i) {
        // Producer, sequence number, and a length that varies so torn chunks show.
        std::string s = std::to_string(p) + ":" + std::to_string(i) + ";" +
                        std::string(i % 7, static_cast<char>('a' + p));
        bool was_empty;
        {
          std::lock_guard<TNetBuffer> lock(q);
          was_empty = q.Empty();
          q.AddChunk(s.data(), static_cast<uint32_t>(s.size()));
        }
        if (was_empty) wake.Signal();
      }
      ++finished;
      wake.Signal();
    });
  }

  std::vector<uint32_t> next(kProducers, 0);
  std::string fault;
  std::vector<char> buffer(TNetBuffer::kMaxChunk);  // one for the whole drain, as the socket has
  for (;;) {
    std::string chunk;
    bool done;
    {
      std::lock_guard<TNetBuffer> lock(q);
      done = finished.load() == kProducers;  // read before the look: nothing can follow it
      chunk.assign(buffer.data(), static_cast<size_t>(q.PeekFirst(buffer.data())));
      if (!chunk.empty() && q.MarkSent(static_cast<uint32_t>(chunk.size()))) q.DeleteFirst();
    }
    if (chunk.empty()) {
      if (done) break;
      // Sleeps until a producer fills the empty queue; the wake-up stays set until drained,
      // so one given between the look and this wait is not lost.
      if (!platform::WaitReadable(-1, wake.fd(), 30000).woken) {
        fault = "the drain was never woken";
        break;
      }
      wake.Drain();
      continue;
    }
    size_t colon = chunk.find(':'), semi = chunk.find(';');
    int p = colon == std::string::npos ? -1 : std::atoi(chunk.c_str());
    if (p < 0 || p >= kProducers || semi == std::string::npos || semi < colon) {
      fault = "bad chunk \"" + chunk + "\"";
      break;
    }
    uint32_t i = static_cast<uint32_t>(std::strtoul(chunk.c_str() + colon + 1, nullptr, 10));
    std::string want = std::to_string(p) + ":" + std::to_string(next[p]) + ";" +
                       std::string(next[p] % 7, static_cast<char>('a' + p));
    if (chunk != want) {
      fault = "producer " + std::to_string(p) + ": got \"" + chunk + "\" (number " +
              std::to_string(i) + "), wanted \"" + want + "\"";
      break;
    }
    ++next[p];
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(fault, "");
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kChunks) << "producer " << p;
  std::lock_guard<TNetBuffer> lock(q);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.TotalSize(), 0);
}

}  // namespace
