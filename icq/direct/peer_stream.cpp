/*
 * Cuts a received byte stream into length-prefixed packets and decodes the handshake's init
 * packet. Feed keeps a partial packet in the stream's buffer between calls, so a packet may arrive
 * in any number of pieces. Once a packet is complete, its bytes from the type byte on can go to
 * ReadPeerInit, whose result PeerInitTrusted compares with the expected peer.
 */
#include "icq/direct/peer_stream.h"

#include <algorithm>
#include <cstring>

TPeerStream::TStep TPeerStream::Feed(const uint8_t* Data, size_t Len, size_t& Taken) {
  Taken = 0;
  while (Taken < Len) {
    if (count_ < 2) {
      buffer_[count_++] = Data[Taken++];
      if (count_ < 2) continue;
      const uint32_t length = buffer_[0] | (static_cast<uint32_t>(buffer_[1]) << 8);
      if (length > kPeerPacketLimit) return TStep::Overrun;
      // The two length bytes count too: an announced 5 gives 7, while 0 gives 2 and completes the
      // packet at once below.
      expected_ = length + 2;
    } else {
      // Stops at the packet's end, so bytes of a following packet stay with the caller, beyond
      // Taken.
      const size_t n = std::min<size_t>(expected_ - count_, Len - Taken);
      std::memcpy(buffer_.data() + count_, Data + Taken, n);
      count_ += static_cast<uint32_t>(n);
      Taken += n;
    }
    if (count_ == expected_) return TStep::Packet;
  }
  return TStep::More;
}

namespace {

uint32_t LE(const uint8_t* p, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::optional<TPeerInit> ReadPeerInit(const uint8_t* Data, size_t Len) {
  if (Data == nullptr || Len < kPeerInitMinLen || Data[0] != kPeerInit) return std::nullopt;
  TPeerInit init;
  init.Version = static_cast<uint16_t>(LE(Data + 1, 2));
  // Data + 3: the length of what follows, which peers fill in differently; not relied on.
  init.DestUIN = LE(Data + 5, 4);
  // Data + 9: two bytes of no meaning here.
  init.SenderPort = static_cast<uint16_t>(LE(Data + 11, 4));
  init.SenderUIN = LE(Data + 15, 4);
  // Data + 19, Data + 23: the peer's external and internal address, not relied on.
  init.ConnectionType = Data[27];
  init.SenderPort2 = static_cast<uint16_t>(LE(Data + 28, 4));
  init.Cookie = (static_cast<uint32_t>(Data[32]) << 24) | (static_cast<uint32_t>(Data[33]) << 16) |
                (static_cast<uint32_t>(Data[34]) << 8) | Data[35];
  return init;
}

bool PeerInitTrusted(const TPeerInit& Init, uint32_t OwnUIN, uint32_t PeerUIN, uint32_t Cookie) {
  return Init.DestUIN == OwnUIN && Init.SenderUIN == PeerUIN &&
         Init.SenderPort == Init.SenderPort2 && Init.Cookie == Cookie;
}
