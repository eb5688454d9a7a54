/*
 * Collects received bytes into one buffer until a frame is whole, then hands it to the owner's
 * handlers. count_, header_ and header_parsed_ outlive a call, so a frame may arrive split over
 * several chunks. A handler may close or restart the connection, so the epoch is compared after
 * each one before reading goes on.
 */
#include "icq/net/flap_stream.h"

#include "icq/lang/error_texts.h"
#include "icq/net/server_connection.h"

namespace {

constexpr uint8_t kFlapMarker = 0x2A;

}  // namespace

void TFlapStream::Restart() {
  count_ = 0;
  header_parsed_ = false;
  header_ = TFlapHdr{};
  failed_ = false;
}

void TFlapStream::Feed(const uint8_t* Data, size_t Count) {
  const uint64_t epoch = epoch_;
  for (size_t i = 0; i < Count; ++i) {
    if (failed_) return;
    buffer_[count_++] = Data[i];
    if (!header_parsed_ && count_ >= kFlapHeaderSize) {
      header_parsed_ = true;
      header_.Marker = buffer_[0];
      header_.Channel = buffer_[1];
      header_.Sequence = static_cast<uint16_t>(buffer_[2] << 8 | buffer_[3]);
      header_.Length = static_cast<uint16_t>(buffer_[4] << 8 | buffer_[5]);
      if (header_.Length > kMaxFlapData) {
        ReportProtocolError(TErrorText::PacketTooLong);
        return;
      }
    }
    // A Length of 4 completes the frame at count_ 10; a Length of 0 completes it at the sixth
    // byte, in the same pass that parsed the header.
    if (!header_parsed_ || count_ != header_.Length + kFlapHeaderSize) continue;

    // A whole frame.
    if (buffer_[0] != kFlapMarker) {
      ReportProtocolError(TErrorText::MalformedPacket);
      return;
    }
    // The copy keeps the length for the handlers, as the collecting state is cleared before they
    // run; buffer_ still holds the frame.
    const TFlapHdr flap = header_;
    header_.Length = 0;
    count_ = 0;
    header_parsed_ = false;
    if (owner_.OnPktParse) {
      owner_.OnPktParse(&owner_, owner_.ICQServer, owner_.ICQPort, buffer_,
                        flap.Length + kFlapHeaderSize, true);
      if (epoch_ != epoch) return;
    }
    if (owner_.OnHandlePkt) {
      owner_.OnHandlePkt(&owner_, flap, buffer_ + kFlapHeaderSize);
      if (epoch_ != epoch) return;
    }
  }
}

void TFlapStream::ReportProtocolError(TErrorText code) {
  // Nothing more of this stream is read: its framing is lost.
  failed_ = true;
  const uint64_t epoch = epoch_;
  if (owner_.OnError)
    owner_.OnError(&owner_, ERR_PROTOCOL, GetErrorText(owner_.ErrorLanguage, code));
  // A handler that already restarted the connection keeps its new one.
  if (epoch_ == epoch) owner_.CloseSockets();
}
