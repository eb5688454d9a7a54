// What the client targets share: a TICQClient on in-memory connections with every event
// assigned, the frames a server sends to take it through the login, the feeding of fuzz
// input as received bytes, and the checks that hold for whatever the server sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/inputs.h"
#include "icq/icq_client.h"
#include "icq/icq_client_direct_access.h"
#include "icq/net/memory_connection.h"
#include "icq/works/num_helpers.h"
#include "platform/main_loop.h"
#include "tests/support/wire_bytes.h"

namespace fuzz_client {

using namespace velmora_test;
using namespace fuzz_inputs;

// A property that failed names its place, then aborts so the fuzzer keeps the input.
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

inline const Bytes kHello = Flap(1, BE(1, 4));

// Sent frames must stay well formed whatever came in.
inline void CheckFrame(const Bytes& frame) {
  Check(frame.size() >= 6 && frame.size() <= 6u + 8192u);
  Check(frame[0] == 0x2A);
  Check((frame[4] << 8 | frame[5]) == static_cast<int>(frame.size() - 6));
}

inline void Touch(const uint8_t* data, size_t count) {
  static volatile uint8_t sink;
  for (size_t i = 0; i < count; ++i) sink = sink ^ data[i];
}

class THarness {
 public:
  explicit THarness(uint8_t flags)
      : client_(Loop(), [this](TConnectionRole role, platform::TMainLoop&) {
          auto c = std::make_unique<TMemoryConnection>();
          (role == TConnectionRole::Main ? main_ : service_) = c.get();
          c->OnCall = [](const TMemoryConnection&, const TMemoryConnection::TCall& call) {
            if (call.Kind == TMemoryConnection::TCallKind::Send) CheckFrame(call.Frame);
          };
          return c;
        }) {
    TICQClient& c = client_;
    c.UIN = 123456;
    c.Password = "password";
    c.SecureLogin = (flags & kSecureLogin) != 0;
    c.ConvertToPlaintext = (flags & kPlaintext) != 0;
    c.TypingNotifications = (flags & kTyping) != 0;
    c.Avatars = (flags & kAvatars) != 0;
    c.AutoAwayMessage = "away";
    // With kDirect the harness plays the direct connection manager; no real one listens.
    c.DisableDirectConnections = true;
    if (flags & kContacts) {
      c.ContactList = {"111111", "222222", "not a uin"};
      c.VisibleList = {"111111"};
      c.InvisibleList = {"222222"};
    }
    status_ = (flags & kInvisible) ? 0x0100 : 0x0000;
    AssignEvents((flags & kBotReplies) != 0);
    if (flags & kDirect) {
      // What the manager is handed: peer packets built here must stay inside their record.
      TICQClientDirectAccess::TDirectHooks& hooks = TICQClientDirectAccess::Hooks(c);
      hooks.SendToPeer = [](uint32_t, const uint8_t* data, size_t count) {
        Check(count <= 8192);
        Touch(data, count);
      };
      hooks.AddPeer = [](uint32_t, uint32_t, uint16_t, uint32_t, uint32_t) {};
      hooks.FileAck = [](uint32_t, uint16_t, uint16_t) {};
    }
  }

  // Ends every target: an online session never sits on a closed main connection, and what
  // is sent while online is never lost without a word: it reaches the wire (held back while
  // the server pauses the session, out once it resumes), waits for the rate limits, or is
  // refused with an error; while offline nothing goes out.
  ~THarness() {
    Check(!client_.LoggedIn() || main_->IsOpen());
    const size_t before = main_->Sent.size();
    const size_t queued = client_.QueuedSnacs();
    const int errors = errors_;
    client_.SendMessage(111111, "end");
    if (client_.LoggedIn()) {
      main_->Feed(Snac(0x01, 0x0D));
      Check(main_->Sent.size() > before || client_.QueuedSnacs() > queued || errors_ > errors);
    } else {
      Check(main_->Sent.size() == before);
    }
    client_.LogOff();
    Check(!client_.LoggedIn());
  }

  TICQClient& Client() { return client_; }
  TMemoryConnection& Main() { return *main_; }
  TMemoryConnection& Service() { return *service_; }

  void Login() { client_.Login(status_, false); }

  // The loop every harness's client runs on (one per process).
  static platform::TMainLoop& Loop() {
    static platform::TMainLoop loop;
    return loop;
  }

  // The login server's hello and good reply, then the BOS server's hello and setup: the
  // client ends online.
  void GoOnline() {
    Login();
    main_->Feed(kHello);
    if (client_.SecureLogin) main_->Feed(Snac(0x17, 0x07, BE(4, 2) + BE(0x4B4559, 4)));
    main_->Feed(Flap(
        4, Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191") + Tlv(0x0006, "COOKIE-1234")));
    main_->Feed(kHello);
    for (uint16_t sub : {0x03, 0x18, 0x13, 0x07}) main_->Feed(Snac(0x01, sub));
    main_->Feed(Snac(0x09, 0x03));
    Check(client_.LoggedIn());
  }

 private:
  void AssignEvents(bool bot);

  TMemoryConnection* main_ = nullptr;
  TMemoryConnection* service_ = nullptr;
  uint32_t status_ = 0;
  int errors_ = 0;  // OnError reports so far
  TICQClient client_;
};

// Takes any arguments and does nothing: the events no check needs.
struct TIgnore {
  template <class... A>
  void operator()(A&&...) const {}
};

inline void THarness::AssignEvents(bool bot) {
  TICQClient& c = client_;
  const TIgnore ignore;
  c.OnLogin = ignore;
  c.OnConnectionFailed = ignore;
  c.OnServerDisconnect = ignore;
  c.OnError = [this](void*, TErrorType, const std::string& text) {
    Check(!text.empty());
    ++errors_;
  };
  c.OnPktParse = [](void*, const std::string&, uint16_t, const uint8_t* buffer, uint32_t length,
                    bool) {
    Check(length >= 6 && length <= 6u + 8192u);
    Touch(buffer, length);
  };
  c.OnSocketThreadException = ignore;
  c.OnExtServiceReady = ignore;
  c.OnAvatarReceive = ignore;
  c.OnUploadAvatarOk = ignore;
  c.OnUploadAvatarFailed = ignore;
  c.OnNewUINRefused = ignore;
  c.OnNewUINRegistered = ignore;
  c.OnMessageRecv = ignore;
  c.OnURLRecv = ignore;
  c.OnWPagerRecv = ignore;
  c.OnOfflineMsgRecv = ignore;
  c.OnOfflineURLRecv = ignore;
  c.OnMsgAck = ignore;
  c.OnAdvancedMsgAck = ignore;
  c.OnAutoMsgResponse = ignore;
  c.OnTypingNotification = ignore;
  c.OnICBMError = ignore;
  c.OnContactListRecv = ignore;
  c.OnContactListRequest = ignore;
  c.OnSMSReply = ignore;
  c.OnDirectPacketAck = ignore;
  c.OnStatusChange = ignore;
  c.OnUserOffline = ignore;
  c.OnOnlineInfo = ignore;
  c.OnAddedYou = ignore;
  c.OnAuthRequest = ignore;
  c.OnAuthResponse = ignore;
  c.OnServerListRecv = ignore;
  c.OnSSLChangeResponse = ignore;
  c.OnUserGeneralInfo = ignore;
  c.OnUserWorkInfo = ignore;
  c.OnUserInfoMore = ignore;
  c.OnUserInfoAbout = ignore;
  c.OnUserInfoInterests = ignore;
  c.OnUserInfoMoreEmails = ignore;
  c.OnUserInfoBackground = ignore;
  c.OnUserInfoShort = ignore;
  c.OnUserFound = ignore;
  c.OnUserNotFound = ignore;
  c.OnInfoChanged = ignore;
  c.OnAuthorizationChangedOk = ignore;
  c.OnUnregisterOk = ignore;
  c.OnUnregisterBadPassword = ignore;
  c.OnSMSAck = ignore;
  c.OnSMSRefused = ignore;
  c.OnPktDirectParse = [](void*, const uint8_t* buffer, uint32_t length, bool, uint32_t) {
    Touch(buffer, length);
  };
  c.OnFTRequest = ignore;
  c.OnFTInit = ignore;
  c.OnFTStart = ignore;
  c.OnFTFileData = [](void*, uint32_t, const uint8_t* data, uint32_t length, bool) {
    Touch(data, length);
  };
  c.OnSendFileStart = ignore;
  c.OnSendFileData = [](void*, uint32_t, uint8_t*, uint32_t& length, bool& last) {
    length = 0;
    last = true;
  };
  if (!bot) return;
  // The chat bot's answers, sent from inside the handlers with what the server sent.
  c.OnLogin = [&c](void*) { c.SetClientIdentity(0x12345678); };
  c.OnMessageRecv = [&c](void*, const std::string& msg, const std::string& uin) {
    c.SendMessage(static_cast<uint32_t>(TextToInt(uin)), "<Nick> " + msg);
  };
  c.OnAddedYou = [&c](void*, const std::string& uin) {
    c.AddContact(static_cast<uint32_t>(TextToInt(uin)));
  };
  c.OnAuthRequest = [&c](void*, const std::string& uin, const std::string& reason) {
    c.SendAuthResponse(static_cast<uint32_t>(TextToInt(uin)), true, reason);
  };
  c.OnServerDisconnect = [&c](void*, int32_t, const std::string&) { c.LogOff(); };
}

// Feeds a stream of frames: the bytes as they are, then zeros for whatever the last frame
// still lacks, so a frame cut short by a mutation is still handled, and the stream ends where
// a frame does (or where the connection has refused it). With `per_frame` each frame is a
// chunk of its own, as a server's replies arrive one by one; the login needs that, since a
// handler that reconnects drops the rest of its chunk.
inline void FeedStream(TMemoryConnection& connection, const uint8_t* data, size_t size,
                       bool per_frame) {
  Bytes stream(data, data + size);
  std::vector<size_t> ends;
  size_t pos = 0;
  while (pos < stream.size()) {
    if (stream.size() - pos < 6) stream.resize(pos + 6, 0);
    const size_t length = stream[pos + 4] << 8 | stream[pos + 5];
    if (length > 8192) {
      ends.push_back(stream.size());  // refused at its header: the connection sees the rest
      break;
    }
    pos += 6 + length;
    if (pos > stream.size()) stream.resize(pos, 0);
    ends.push_back(pos);
  }
  if (!per_frame) {
    connection.Feed(stream);
    return;
  }
  size_t from = 0;
  for (size_t end : ends) {
    if (!connection.Feed(stream.data() + from, end - from)) return;
    from = end;
  }
}

}  // namespace fuzz_client
