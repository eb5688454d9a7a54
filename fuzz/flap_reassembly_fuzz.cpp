// Feeds arbitrary chunks to the server connection's FLAP reassembly and checks it against a
// plain reading of the same bytes as one stream: the same frames in the same order, whatever
// the chunking, and the error exactly where the stream first goes wrong.
// Input: a sequence of chunks, each one length byte L followed by up to L + 1 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/icq_net.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<std::string> frames;  // whole frames, header included
  int error = 0;                    // 0, or the ERR_PROTOCOL text's number
};

// The stream read in one piece.
Outcome ReadWhole(const std::string& stream) {
  Outcome out;
  size_t pos = 0;
  while (stream.size() - pos >= 6) {
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data() + pos);
    const size_t len = p[4] << 8 | p[5];
    if (len > 8192) {
      out.error = 1;
      return out;
    }
    if (stream.size() - pos < len + 6) return out;
    if (p[0] != 0x2A) {
      out.error = 3;
      return out;
    }
    out.frames.push_back(stream.substr(pos, len + 6));
    pos += len + 6;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TICQNet net;  // never connects, so it makes no socket
  Outcome got;
  int errors = 0;
  net.OnPktParse = [&](void*, const std::string&, uint16_t, const uint8_t* buf, uint32_t len,
                       bool incoming) {
    Check(incoming && len >= 6 && len <= 8198 && buf[0] == 0x2A);
    Check(len == 6u + (buf[4] << 8 | buf[5]));
    got.frames.emplace_back(reinterpret_cast<const char*>(buf), len);
  };
  net.OnHandlePkt = [&](void*, const TFlapHdr& flap, const uint8_t* body) {
    const std::string& frame = got.frames.back();  // OnPktParse came first
    Check(flap.Marker == 0x2A && flap.Length + 6u == frame.size());
    Check(flap.Channel == static_cast<uint8_t>(frame[1]));
    Check(flap.Sequence == (static_cast<uint8_t>(frame[2]) << 8 | static_cast<uint8_t>(frame[3])));
    Check(frame.compare(6, std::string::npos, reinterpret_cast<const char*>(body), flap.Length) ==
          0);
  };
  net.OnError = [&](void*, TErrorType type, const std::string& text) {
    Check(type == ERR_PROTOCOL);
    ++errors;
    got.error = text == GetErrorText(LANG_EN, 1) ? 1 : text == GetErrorText(LANG_EN, 3) ? 3 : -1;
  };

  std::string stream;
  size_t pos = 0;
  while (pos < size) {
    const size_t len = std::min<size_t>(data[pos] + 1u, size - pos - 1);
    ++pos;
    net.HandleFlapStream(data + pos, len);
    stream.append(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
  }

  const Outcome want = ReadWhole(stream);
  Check(errors <= 1);
  Check(got.error == want.error);
  Check(got.frames == want.frames);
  return 0;
}
