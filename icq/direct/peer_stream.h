// The byte stream of a direct peer connection, apart from any socket: TPeerStream cuts it
// into packets (a 2-byte little-endian length, then that many bytes, the first being the
// packet type), and ReadPeerInit reads the fields of a peer's 0xFF init packet. The session
// feeds received bytes in and acts on what comes out; tests and fuzz targets feed them
// directly. One thread at a time; nothing here reports or allocates per packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The longest packet a peer may announce; a longer length ends the connection.
inline constexpr uint32_t kPeerPacketLimit = 8192;

// Peer packet types.
inline constexpr uint8_t kPeerInit = 0xFF;
inline constexpr uint8_t kPeerInit2 = 0x03;
inline constexpr uint8_t kPeerMessage = 0x02;

class TPeerStream {
 public:
  enum class TStep {
    More,     // every byte taken, no packet complete yet
    Packet,   // Packet() holds one complete packet; Next() before feeding on
    Overrun,  // the announced length is above kPeerPacketLimit; the stream is unusable
  };

  // Takes bytes from Data up to the end of the next complete packet, or all of them.
  // `Taken` is set to the bytes used. REQUIRES: the last step was not Packet or Overrun
  // (Next() after a Packet).
  TStep Feed(const uint8_t* Data, size_t Len, size_t& Taken);
  // Starts collecting the next packet.
  void Next() { count_ = 0; }

  // The complete packet, its 2-byte length included; valid until Next. Writable: the
  // message handler unscrambles it in place.
  uint8_t* Packet() { return buffer_.data(); }
  // Its byte count: the announced length + 2.
  uint32_t PacketLen() const { return count_; }
  // The packet type: its first byte after the length; 0 for an empty packet.
  uint8_t PacketType() const { return count_ > 2 ? buffer_[2] : 0; }

 private:
  // The length word and the packet; only the first count_ bytes are meaningful.
  std::array<uint8_t, kPeerPacketLimit + 2> buffer_{};
  uint32_t count_ = 0;
  uint32_t expected_ = 0;  // length + 2, once the length word is in
};

// The fields of a peer init (0xFF) packet that the handshake checks.
struct TPeerInit {
  uint16_t Version = 0;
  uint32_t DestUIN = 0;
  uint16_t SenderPort = 0;  // low 16 bits of the first port field
  uint32_t SenderUIN = 0;
  uint8_t ConnectionType = 0;
  uint16_t SenderPort2 = 0;  // low 16 bits of the second port field
  uint32_t Cookie = 0;       // read most significant byte first
};

// Bytes of a peer init from its type byte to the end of the cookie.
inline constexpr size_t kPeerInitMinLen = 36;

// Reads a peer init from Data (the packet from its type byte on, Len bytes); nothing when
// it is too short to hold the fields or is not of type 0xFF.
std::optional<TPeerInit> ReadPeerInit(const uint8_t* Data, size_t Len);

// The four conditions under which a peer init is trusted: it is meant for OwnUIN, comes from
// PeerUIN, names one port twice and carries the cookie announced for the peer.
bool PeerInitTrusted(const TPeerInit& Init, uint32_t OwnUIN, uint32_t PeerUIN, uint32_t Cookie);
