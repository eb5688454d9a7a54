#include "icq/net/net_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string Peek(const TNetBuffer& q) {
  std::string out(TNetBuffer::kMaxChunk, '\0');
  out.resize(static_cast<size_t>(q.PeekFirst(out.data())));
  return out;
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

TEST(NetBuffer, OneThreadAddsWhileAnotherDrains) {
  TNetBuffer q;
  constexpr int kChunks = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kChunks; ++i) {
      std::string s = std::to_string(i) + ";";
      std::lock_guard<TNetBuffer> lock(q);
      q.AddChunk(s.data(), static_cast<uint32_t>(s.size()));
    }
  });
  std::string drained, expected;
  for (int i = 0; i < kChunks; ++i) expected += std::to_string(i) + ";";
  while (drained.size() < expected.size()) {
    std::lock_guard<TNetBuffer> lock(q);
    std::string chunk = Peek(q);
    if (chunk.empty()) continue;
    drained += chunk;
    if (q.MarkSent(static_cast<uint32_t>(chunk.size()))) q.DeleteFirst();
  }
  producer.join();
  EXPECT_EQ(drained, expected);
}

}  // namespace
