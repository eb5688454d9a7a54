// Feeds arbitrary bytes to the readers of incoming messages: SNAC(04,07) on every channel,
// the stored offline message of a meta reply, and the packets of a direct peer connection.
// Input: one byte that picks the reader (its value modulo 3: 0 SNAC(04,07), 1 the offline
// message, 2 a peer packet from its length word on), then the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/reader.h"
#include "icq/works/readers_messages.h"

using namespace fuzz_reader;

namespace {

void CheckIncoming(const TIncomingMessage& m) {
  Check(m.Sender.size() <= 255);
  size_t texts = 0;
  for (const TPlainText& t : m.Texts) texts += t.Text.size();
  CheckBounded(texts);
  if (m.Channel != 1) Check(m.Texts.empty());
  const TRendezvousMessage& r = m.Rendezvous;
  if (m.Channel != 2) Check(r.Kind == TRendezvousKind::None);
  if (r.Kind != TRendezvousKind::None) Check(r.Echo.size() == 47);
  size_t contacts = 0;
  for (const std::string& line : r.Contacts) contacts += line.size();
  CheckBounded(contacts);
  CheckBounded(r.Text.size());
  CheckBounded(r.Description.size() + r.FileName.size());
  const TSystemMessage& s = m.System;
  if (m.Channel != 4) Check(!s.Found);
  if (!s.Found) Check(s.Text.empty() && !s.SMS);
  CheckBounded(s.Text.size());
  CheckBounded(s.SMSSource.size() + s.SMSSender.size() + s.SMSTime.size() + s.SMSText.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      CheckIncoming(ReadTwice(data + 1, size - 1, ReadIncomingMessage));
      break;
    case 1:
      CheckBounded(ReadTwice(data + 1, size - 1, ReadOfflineMessage).Text.size());
      break;
    default: {
      const TPeerMessage m = ReadPeerMessage(data + 1, size - 1);
      Check(m == ReadPeerMessage(data + 1, size - 1));
      CheckBounded(m.Text.size() + m.Description.size() + m.FileName.size());
      size_t contacts = 0;
      for (const std::string& line : m.Contacts) contacts += line.size();
      CheckBounded(contacts);
      if (m.What != TPeerMessageKind::Contacts) Check(m.Contacts.empty());
      break;
    }
  }
  return 0;
}
