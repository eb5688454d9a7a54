// Writes every server frame of the golden builder table, and a message frame filled to the
// 8192-byte limit, into a pcap file as one TCP stream from a client to port 5190, so that
// Wireshark's OSCAR dissector can give its opinion on their layout (tshark_frames.sh).
// With --broken it writes one message frame whose TLV overruns its frame instead, which the
// check must catch. Prints the names of the frames in order.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/icq/works/builders_golden.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

// Ones' complement sum of 16-bit words, folded.
uint16_t Checksum(const Bytes& data, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  if (data.size() % 2) sum += uint32_t{data.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

constexpr uint32_t kClientIp = 0x7F000001, kServerIp = 0x7F000002;
constexpr uint16_t kClientPort = 40000, kServerPort = 5190;
constexpr uint8_t kSyn = 0x02, kAck = 0x10, kPsh = 0x08;

struct Stream {
  FILE* out;
  uint32_t client_seq = 1000, server_seq = 5000;
  uint32_t time = 1700000000;

  // One Ethernet/IPv4/TCP packet with correct lengths and checksums.
  void Segment(bool from_client, uint8_t flags, const Bytes& payload) {
    const uint32_t src = from_client ? kClientIp : kServerIp,
                   dst = from_client ? kServerIp : kClientIp;
    Bytes tcp;
    Put16(tcp, from_client ? kClientPort : kServerPort);
    Put16(tcp, from_client ? kServerPort : kClientPort);
    Put32(tcp, from_client ? client_seq : server_seq);
    Put32(tcp, (flags & kAck) ? (from_client ? server_seq : client_seq) : 0);
    tcp.push_back(5 << 4);  // header of 20 bytes
    tcp.push_back(flags);
    Put16(tcp, 65535);  // window
    Put16(tcp, 0);      // checksum, below
    Put16(tcp, 0);      // urgent pointer
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    Bytes pseudo;
    Put32(pseudo, src);
    Put32(pseudo, dst);
    Put16(pseudo, 6);
    Put16(pseudo, static_cast<uint16_t>(tcp.size()));
    pseudo.insert(pseudo.end(), tcp.begin(), tcp.end());
    const uint16_t tcp_sum = Checksum(pseudo);
    tcp[16] = static_cast<uint8_t>(tcp_sum >> 8);
    tcp[17] = static_cast<uint8_t>(tcp_sum);

    Bytes ip;
    ip.push_back(0x45);
    ip.push_back(0);
    Put16(ip, static_cast<uint16_t>(20 + tcp.size()));
    Put16(ip, 0);       // id
    Put16(ip, 0x4000);  // don't fragment
    ip.push_back(64);
    ip.push_back(6);
    Put16(ip, 0);
    Put32(ip, src);
    Put32(ip, dst);
    const uint16_t ip_sum = Checksum(ip);
    ip[10] = static_cast<uint8_t>(ip_sum >> 8);
    ip[11] = static_cast<uint8_t>(ip_sum);

    Bytes frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};  // destination, source MAC
    Put16(frame, 0x0800);
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), tcp.begin(), tcp.end());

    uint32_t record[4] = {time++, 0, static_cast<uint32_t>(frame.size()),
                          static_cast<uint32_t>(frame.size())};
    std::fwrite(record, sizeof record, 1, out);
    std::fwrite(frame.data(), 1, frame.size(), out);

    const uint32_t advance = static_cast<uint32_t>(payload.size()) + ((flags & kSyn) ? 1 : 0);
    (from_client ? client_seq : server_seq) += advance;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool broken = argc == 3 && std::strcmp(argv[1], "--broken") == 0;
  if (argc != 2 && !broken) {
    std::fprintf(stderr, "usage: %s [--broken] OUT.pcap\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<std::pair<std::string, Bytes>> frames;
  if (broken) {
    TPacketBuffer pkt;
    uint16_t seq = 1;
    MakeMessagePkt(pkt, 0, 1, seq, "broken", golden::kUin);
    pkt.Data[6 + 10 + 8 + 2 + 10 + 3] += 40;  // TLV(0x0002) claims 40 bytes it does not have
    frames.emplace_back("message whose TLV overruns the frame", golden::Frame(pkt));
  }
  for (const golden::Row& row : golden::Rows()) {
    if (!row.server || broken) continue;
    TPacketBuffer pkt;
    uint16_t seq = row.seq;
    row.build(pkt, seq);
    if (golden::Frame(pkt) != golden::Hex(row.hex)) {
      std::fprintf(stderr, "%s: builder output differs from its golden bytes\n", row.name);
      return 1;
    }
    frames.emplace_back(row.name, golden::Frame(pkt));
  }
  if (!broken) {
    TPacketBuffer pkt;
    uint16_t seq = 0x2000;
    MakeMessagePkt(pkt, 0, 0x00123456, seq, std::string(20000, 'x'), golden::kUin);
    frames.emplace_back("message filled to the packet limit", golden::Frame(pkt));
  }

  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};  // v2.4, Ethernet
  std::fwrite(header, sizeof header, 1, out);
  Stream stream{out};
  stream.Segment(true, kSyn, {});
  stream.Segment(false, kSyn | kAck, {});
  stream.Segment(true, kAck, {});
  for (const auto& [name, bytes] : frames) {
    stream.Segment(true, kPsh | kAck, bytes);
    stream.Segment(false, kAck, {});
    std::printf("%s\n", name.c_str());  // frame names in order, for the report
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
