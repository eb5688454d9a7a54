/*
 * Checks how a byte stream is cut into length-prefixed packets, and how a peer's init packet is
 * read and then judged. Cut plays the receiving side: it feeds chunks to one stream, copies out
 * each finished packet and moves the stream on. The init tests need no stream; they pass bytes or
 * a filled struct straight to the functions.
 */
#include "icq/direct/peer_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/server_frames.h"
#include "tests/support/wire_bytes.h"

namespace {

using namespace velmora_test;
using server_frames::PeerInitPacket;
using server_frames::TPeerInitFields;

// Feeds `stream` in chunks of `chunk` bytes and collects every packet it completes; "overrun"
// ends the list when the stream gives up.
std::vector<Bytes> Cut(const Bytes& stream, size_t chunk) {
  TPeerStream s;
  std::vector<Bytes> out;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t len = std::min(chunk, stream.size() - at);
    size_t pos = 0;
    // One chunk may finish several packets, so the rest of it is fed again from where the last
    // step stopped; `taken` says how far that was.
    while (pos < len) {
      size_t taken = 0;
      const TPeerStream::TStep step = s.Feed(stream.data() + at + pos, len - pos, taken);
      pos += taken;
      if (step == TPeerStream::TStep::Overrun) {
        out.push_back(Text("overrun"));
        return out;
      }
      if (step == TPeerStream::TStep::Packet) {
        // Copied before Next() moves the stream on. The copy includes the two-byte length word, so
        // results compare equal to the bytes that were fed.
        out.emplace_back(s.Packet(), s.Packet() + s.PacketLen());
        s.Next();
      }
    }
  }
  return out;
}

TEST(PeerStreamTest, CutsPacketsWhereverTheBytesBreak) {
  const Bytes a = LE(3, 2) + Bytes{0x02, 0xAA, 0xBB};
  const Bytes empty = LE(0, 2);
  const Bytes b = LE(5, 2) + Bytes{0xFF, 1, 2, 3, 4};
  const Bytes stream = a + empty + b;
  // The stream is 5 + 2 + 7 = 14 bytes. Chunks of 1 split even the length words, chunks of 5 end
  // exactly on the first packet, and 14 delivers all three at once.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Cut(stream, chunk), (std::vector<Bytes>{a, empty, b}));
  }
  // A packet still incomplete gives nothing yet.
  EXPECT_EQ(Cut(a + Slice(b, 0, 4), 2), std::vector<Bytes>{a});
}

TEST(PeerStreamTest, TakesUpTo8192BytesAndRefusesMore) {
  // The length counts the type byte but not itself: 1 + 8191 = 8192, so 8194 bytes in all. The
  // last chunk of 1000 then holds both this packet's end and the whole small one after it.
  const Bytes largest = LE(8192, 2) + Bytes{0x05} + Bytes(8191, 0x5A);
  const std::vector<Bytes> got = Cut(largest + LE(1, 2) + Bytes{0x02}, 1000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], largest);
  EXPECT_EQ(got[1], (LE(1, 2) + Bytes{0x02}));

  // The length word alone decides: the stream stops before any byte of the packet.
  EXPECT_EQ(Cut(LE(8193, 2) + Bytes(100, 1), 50), std::vector<Bytes>{Text("overrun")});
  // Fed one byte at a time, so the refusal has to work on a length word that arrives in halves.
  EXPECT_EQ(Cut(LE(0xFFFF, 2), 1), std::vector<Bytes>{Text("overrun")});
}

TEST(PeerStreamTest, ReadsThePeerInitFields) {
  TPeerInitFields f;
  f.version = 7;
  f.dest_uin = 123456;
  f.sender_uin = 0xFEDCBA98;
  f.port = 0x00AB1234;  // only the low 16 bits count
  f.port2 = 0x1234;
  f.connection_type = 2;
  f.cookie = 0xA1B2C3D4;
  // Drops the length word: ReadPeerInit expects the type byte first.
  const Bytes packet = Slice(PeerInitPacket(f), 2);
  const std::optional<TPeerInit> init = ReadPeerInit(packet.data(), packet.size());
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->Version, 7);
  EXPECT_EQ(init->DestUIN, 123456u);
  EXPECT_EQ(init->SenderUIN, 0xFEDCBA98u);
  EXPECT_EQ(init->SenderPort, 0x1234);
  EXPECT_EQ(init->SenderPort2, 0x1234);
  EXPECT_EQ(init->ConnectionType, 2);
  EXPECT_EQ(init->Cookie, 0xA1B2C3D4u);

  // Cut anywhere before the cookie's last byte, or of another type: nothing is read.
  for (size_t len = 0; len < kPeerInitMinLen; ++len) {
    SCOPED_TRACE(len);
    EXPECT_FALSE(ReadPeerInit(packet.data(), len).has_value());
  }
  // The minimum itself is enough, so the loop above stops just short of it.
  EXPECT_TRUE(ReadPeerInit(packet.data(), kPeerInitMinLen).has_value());
  Bytes other = packet;
  other[0] = 0x03;
  EXPECT_FALSE(ReadPeerInit(other.data(), other.size()).has_value());
}

TEST(PeerStreamTest, TrustsAnInitOnlyWhenAllFourFieldsHold) {
  TPeerInit good;
  good.DestUIN = 100;
  good.SenderUIN = 200;
  good.SenderPort = 5000;
  good.SenderPort2 = 5000;
  good.Cookie = 0xC0FFEE;
  // The port is not an argument; the two ports in the init are only compared with each other.
  EXPECT_TRUE(PeerInitTrusted(good, 100, 200, 0xC0FFEE));
  struct Row {
    const char* name;
    void (*spoil)(TPeerInit&);
  } rows[] = {
      {"meant for another UIN", [](TPeerInit& i) { i.DestUIN = 101; }},
      {"from another UIN", [](TPeerInit& i) { i.SenderUIN = 201; }},
      {"two different ports", [](TPeerInit& i) { i.SenderPort2 = 5001; }},
      {"another cookie", [](TPeerInit& i) { i.Cookie ^= 1; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so exactly one field is wrong and a refusal can only come from
    // that one.
    TPeerInit init = good;
    row.spoil(init);
    EXPECT_FALSE(PeerInitTrusted(init, 100, 200, 0xC0FFEE));
  }
}

}  // namespace
