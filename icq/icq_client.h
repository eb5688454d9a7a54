// TICQClient: the component through which the bot talks to the ICQ network. It carries the
// settings, raises the events below and offers the public operations. The owner (the bot's
// window or the headless bot) creates it, sets the settings, assigns the events it wants and
// frees it. Everything runs on the main thread; the client holds no locks.
//
// What is here: every setting with its default, the public state, every event and every
// operation with its arguments, and the private state the login, dispatch and feature code
// share. The client owns its two server connections (the main one to the login server and
// then the BOS server, the service one to the avatar service), its timeout timer and, from
// each Login on unless DisableDirectConnections, the direct connection manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "icq/icq_events.h"
#include "icq/lang/lang_type.h"
#include "icq/net/net_buffer.h"
#include "icq/net/server_connection.h"
#include "icq/rate_pacer.h"
#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"
#include "platform/main_loop.h"

class TMyTimer;
class TDirectControl;

struct TIncomingMessage;
struct TMetaReply;
struct TOfflineMessage;

class TICQClient {
 public:
  // Loop runs the client's timer and deferred steps, and receives the notifications of the
  // connections. Factory makes the main and the service connection; an empty one makes
  // socket connections (TICQNet) on Loop.
  explicit TICQClient(platform::TMainLoop& Loop = platform::DefaultMainLoop(),
                      TConnectionFactory Factory = {});
  ~TICQClient();
  TICQClient(const TICQClient&) = delete;
  TICQClient& operator=(const TICQClient&) = delete;

  // --- Settings. Texts are code page 1251. Applied by the next Login unless noted.
  uint32_t UIN = 0;
  std::string Password;
  std::string ICQServer = "login.icq.com";
  uint16_t ICQPort = 5190;
  std::string ICQServerViaHTTP = "http.proxy.icq.com";  // used with P_HTTP
  int32_t ICQPortViaHTTP = 80;
  // The gateway the hello request names with P_HTTP: "host", or "host:port" for a gateway
  // that does not listen on port 80.
  std::string ICQGatewayHost = "http.proxy.icq.com";
  bool SecureLogin = false;  // MD5 challenge instead of the roasted password
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  std::string ProxyUserID;
  std::string ProxyPass;
  bool ProxyAuth = false;
  bool ProxyResolve = false;
  uint8_t ConnectionTimeout = 0;  // seconds from Login to the login reply; 0: no limit
  // Bytes a connection's send queue may hold (0: no bound); a frame past it is refused and
  // OnError reports ERR_WARNING, once until the queue has drained.
  int64_t SendQueueLimit = kDefaultSendQueueLimit;
  bool ConvertToPlaintext = false;
  bool TypingNotifications = false;
  bool Avatars = false;
  bool DisableDirectConnections = false;
  // Dotted IPv4 address the direct connections' listening socket binds to; empty: every
  // interface, or see DirectBindLocal.
  std::string DirectBindAddress;
  // With DirectBindAddress empty: listen on this side's address of the connection to the
  // server, from the end of each login on, instead of on every interface.
  bool DirectBindLocal = false;
  // The status's direct-connection block names what peers need to connect: the listening
  // port, the address listened on, a cookie drawn at each login, connection type 4 (or the
  // proxy's) and peer protocol version 8. Off: address, port and cookie are zero.
  bool AnnounceDirectConnections = false;
  std::string AutoAwayMessage;
  // Milliseconds between FLAP keep-alives (channel 5) while online; 0 sends none. With it
  // set, a keep-alive after a quiet interval also asks for the client's own online info
  // (SNAC(01,0E), which servers answer), and a session in which nothing comes from the
  // server for three intervals is ended as lost: OnError (ERR_CONNTIMEOUT), then
  // OnConnectionFailed. Applied by the next Login.
  uint32_t KeepAliveInterval = 0;
  // Decimal UINs, one per entry. The client owns the lists; assigning one copies its lines.
  std::vector<std::string> ContactList;
  std::vector<std::string> VisibleList;
  std::vector<std::string> InvisibleList;
  // Sends at the pace the server's rate classes allow. Off only in tests that show what a
  // server does to an unpaced client.
  bool RatePacing = true;

  // Language of the error texts. Setting it also reaches the main connection at once.
  TICQLangType ErrorLanguage() const { return error_language_; }
  void SetErrorLanguage(TICQLangType Value);

  // The port range of listening sockets is one pair for the whole process: setting it
  // through any client changes it for every listening socket. The constructor sets it to
  // 3000..50000.
  static uint16_t PortRangeFirst() { return ProcessPortRange().First.load(); }
  static void SetPortRangeFirst(uint16_t Value) { ProcessPortRange().First.store(Value); }
  static uint16_t PortRangeLast() { return ProcessPortRange().Last.load(); }
  static void SetPortRangeLast(uint16_t Value) { ProcessPortRange().Last.store(Value); }

  // --- Public state.
  // True from the end of the login sequence (just before OnLogin) until the session ends.
  bool LoggedIn() const { return logged_in_; }
  // Text of the most recent error reported through OnError; empty until the first.
  const std::string& LastError() const { return last_error_; }
  // SNACs waiting on both connections for the server's rate limits.
  size_t QueuedSnacs() const;
  // Milliseconds until a message would leave at once rather than wait for the server's rate
  // limit; 0 now, or when messages are not metered.
  uint64_t MessageWaitMs() const;
  // The code of the login server's refusal (the low byte of TLV(0x0008)) when the last Login
  // was refused, so that an owner can tell a bad password from a rate limit; 0 otherwise.
  uint8_t LoginErrorCode() const { return login_error_code_; }
  // "host:port" of the server the main connection talks to: the login server, then the BOS
  // server from the login reply.
  std::string MainServerAddress() const;
  // True from the end of the avatar service's setup (just before OnExtServiceReady) until its
  // connection ends, is replaced by another redirect, or LogOff.
  bool ServiceReady() const { return service_ready_; }
  // Why the main connection's last connect failed, as the system said it ("Connection
  // refused"); empty when it did not fail or the reason is unknown.
  const std::string& ConnectFailure() const;
  // The largest message SNAC the server takes, from its ICBM parameters (SNAC(04,05)) on this
  // session; 0 until it says.
  uint16_t MaxMessageSnacSize() const { return max_message_snac_; }
  // What the current login attempt waits for, or what the last one waited for when it ended;
  // Online once it completed. With ClosedDuringLogin: where the server closed it.
  TLoginStep LoginStep() const { return login_step_; }
  // The last login attempt ended because the server closed the connection (OnConnectionFailed
  // came without an OnError); cleared by Login.
  bool ClosedDuringLogin() const { return closed_during_login_; }
  // The port on which peers can connect directly: that of the manager the last Login made,
  // 0 when there is none or it could not listen.
  uint16_t DirectPort() const;
  // The dotted address the direct connections listen on while DirectPort is not 0; empty
  // for every interface.
  std::string DirectAddress() const;
  // True while OnMessageRecv is raised for a message that came over a direct connection.
  bool MessageViaDirect() const { return message_via_direct_; }

  // --- Events. An empty one is skipped. Sender is this client unless noted.
  TNotifyEvent OnLogin;
  TNotifyEvent OnConnectionFailed;  // connect failed, login refused, timeout, session lost
  TOnServerDisconnect OnServerDisconnect;
  TOnError OnError;
  TOnPktParseAdv OnPktParse;  // every frame sent or received on either server connection
  // P_HTTP: every HTTP request header sent to the proxy, on either connection, with the
  // proxy credentials masked. Sender is the connection.
  TOnGatewayRequest OnGatewayRequest;
  // Sender is the main connection; raised on the thread that the exception ended.
  TOnSocketThreadException OnSocketThreadException;
  TNotifyEvent OnExtServiceReady;
  TOnAvatarReceive OnAvatarReceive;
  TOnUploadAvatarOk OnUploadAvatarOk;
  TOnUploadAvatarFailed OnUploadAvatarFailed;
  TNotifyEvent OnNewUINRefused;
  TOnUINEvent OnNewUINRegistered;
  TOnMessageRecv OnMessageRecv;
  TOnURLRecv OnURLRecv;
  TOnWPagerRecv OnWPagerRecv;
  TOnOfflineMsgRecv OnOfflineMsgRecv;
  TOnOfflineURLRecv OnOfflineURLRecv;
  TOnMsgAck OnMsgAck;
  TOnAdvancedMsgAck OnAdvancedMsgAck;
  TOnAutoMsgResponse OnAutoMsgResponse;
  TOnTypingNotification OnTypingNotification;
  TOnICBMError OnICBMError;
  TOnPacing OnPacing;
  TOnContactListRecv OnContactListRecv;
  TOnContactListRequest OnContactListRequest;
  TOnSMSReply OnSMSReply;
  TOnDirectPacketAck OnDirectPacketAck;
  TOnStatusChange OnStatusChange;
  TOnUINEvent OnUserOffline;
  TOnOnlineInfo OnOnlineInfo;
  TOnUINEvent OnAddedYou;
  TOnAuthRequest OnAuthRequest;
  TOnAuthResponse OnAuthResponse;
  TOnServerListRecv OnServerListRecv;
  TOnSSLChangeResponse OnSSLChangeResponse;
  TOnUserGeneralInfo OnUserGeneralInfo;
  TOnUserWorkInfo OnUserWorkInfo;
  TOnUserInfoMore OnUserInfoMore;
  TOnUserInfoAbout OnUserInfoAbout;
  TOnUserInfoInterests OnUserInfoInterests;
  TOnUserInfoMoreEmails OnUserInfoMoreEmails;
  TOnUserInfoBackground OnUserInfoBackground;
  TOnUserInfoShort OnUserInfoShort;
  TOnUserFound OnUserFound;
  TNotifyEvent OnUserNotFound;
  TOnInfoChanged OnInfoChanged;
  TNotifyEvent OnAuthorizationChangedOk;
  TNotifyEvent OnUnregisterOk;
  TNotifyEvent OnUnregisterBadPassword;
  TOnSMSAck OnSMSAck;
  TNotifyEvent OnSMSRefused;
  // From the direct connection manager, passed through unchanged. OnSendFileStart and
  // OnSendFileData carry the manager's Sender.
  TOnPktDirectParse OnPktDirectParse;
  // A direct session closed because its peer sent too much or read too little.
  TOnDirectLimit OnDirectLimit;
  TOnFTRequest OnFTRequest;
  TOnFTInit OnFTInit;
  TOnFTStart OnFTStart;
  TOnFTFileData OnFTFileData;
  TOnSendFileStart OnSendFileStart;
  TOnSendFileData OnSendFileData;

  // --- Operations. Every operation that sends does nothing while LoggedIn() is false.
  // Starts a session at the login server. ExtraStatusFlag ORs 0x00080000 into Status.
  // Failures are reported through OnError and OnConnectionFailed, never by a result.
  void Login(uint32_t Status, bool ExtraStatusFlag);
  // Ends the session without a sign-off frame; while logged in this raises
  // OnConnectionFailed.
  void LogOff();
  // A channel-1 message to UIN.
  void SendMessage(uint32_t UIN, const std::string& Msg);
  // False when UIN's decimal text is already in ContactList; otherwise appends it (online or
  // not), announces it when logged in, and returns true.
  bool AddContact(uint32_t UIN);
  // Grants (with an empty reason) or denies (with Reason) an authorization request.
  void SendAuthResponse(uint32_t UIN, bool Granted, const std::string& Reason);
  // While offline nothing changes, not even the status the next Login would announce.
  void SetStatus(uint32_t Status);
  // Stores the extended status 0..35 (others: none) always; announces it when logged in.
  void SetXStatusMood(uint8_t Index);
  void SetXStatusText(uint8_t Mood, const std::string& Text);
  void SendCapabilities();
  void ResendStatus();
  // Replaces the process-wide client identity, then ResendStatus and SendCapabilities.
  void SetClientIdentity(uint32_t Value);

 private:
  // Tests set up and read the request state that no public operation shows yet.
  friend struct TICQClientRequestProbe;

  // Stores Text in LastError, then raises OnError.
  void ReportError(TErrorType ErrorType, const std::string& Text);
  // Ends a session or a login attempt: LoggedIn false, timeout timer stopped,
  // OnConnectionFailed.
  void FailSession();
  // Closes the main connection first and then fails the session, so that a handler of
  // OnConnectionFailed that logs in again keeps its new connection.
  void CloseAndFail();
  // Disconnect of the main connection that is not the server's doing.
  void CloseMain();
  // Random number 0..Max, for sequence numbers and message cookies.
  uint32_t RandomUpTo(uint32_t Max);

  bool logged_in_ = false;
  // From Login until OnLogin or the attempt's end; closing_main_ while the client itself
  // closes the main connection (the move to the BOS server, a refusal).
  bool login_active_ = false;
  bool closing_main_ = false;
  bool closed_during_login_ = false;
  uint64_t login_attempt_ = 0;  // counts Login calls
  TLoginStep login_step_ = TLoginStep::Idle;
  TICQLangType error_language_ = LANG_EN;
  std::string last_error_;
  uint8_t login_error_code_ = 0;
  std::mt19937 random_;

  // Session state shared by the login sequence, the dispatchers and the features.
  uint16_t FlapSequence = 0;         // random 0..43689 at creation, never reset
  uint16_t ServiceFlapSequence = 0;  // random 0..65534 at each Login
  uint16_t MetaSequence = 0;         // 2 at Login
  bool AtLoginServer = false;        // the next channel-1 frame comes from the login server
  std::string LoginCookie;
  std::string ServiceCookie;
  bool service_ready_ = false;
  uint16_t max_message_snac_ = 0;
  uint32_t CurrentStatus = 0;  // the status last announced
  uint8_t XStatusIndex = 0;
  uint16_t OwnAvatarId = 0;
  // Pending user-information requests as "sequence=UIN" lines.
  std::vector<std::string> InfoRequests;
  std::vector<std::string> ShortInfoRequests;

  // --- The session machinery: connections, login sequence, dispatch, service connection.

  // Construction and destruction of what the client owns, in their fixed order.
  // MakeConnection asks the factory; without one (or when it gives none) it makes a TICQNet.
  std::unique_ptr<TServerConnection> MakeConnection(TConnectionRole Role);
  void CreateConnections();
  void CreateTimeoutTimer();
  void DestroyConnections();
  // Copies the connection settings into both connections.
  void CopySettings();
  // Hand a built frame (its first Len bytes) to the main or the service connection, through
  // that connection's pacer. A SNAC refused because too many wait is reported (OnError).
  void SendMain(const TPacketBuffer& Pkt);
  void SendService(const TPacketBuffer& Pkt);
  void Paced(TRatePacer& Pacer, const TPacketBuffer& Pkt);
  // The server's rate SNACs; Body and Count are the bytes after the SNAC header.
  void HandleRateChange(TRatePacer& Pacer, const uint8_t* Body, size_t Count);
  void ConnectMain();
  void ConnectService();
  // Runs Step once on the main loop after Ms milliseconds, unless cancelled first or the
  // client is destroyed. Returns the step's id (0 when the loop is shut down).
  uint64_t RunLater(uint32_t Ms, std::function<void()> Step);
  // Cancels a step that has not run and sets Id to 0.
  void CancelLater(uint64_t& Id);
  bool IsPending(uint64_t Id) const;

  // Notifications of the connections and of the timeout timer.
  void HandleMainPacket(const TFlapHdr& Flap, const uint8_t* Data);
  void HandleMainDisconnect();
  void HandleServicePacket(const TFlapHdr& Flap, const uint8_t* Data);
  void HandleServiceLost();
  void HandleTimeout();

  // The login sequence.
  void StartConnection();  // a new login or BOS connection: its per-connection state
  void HandleHello(uint16_t DataLength);
  void HandleMd5Key(TPacketBuffer& Pkt);
  void HandleLoginReply(TPacketBuffer& Pkt);
  void HandleServerFamilies();
  void HandleServerParams();
  void HandleMotd();
  void SendRateRequest();
  void HandleRateInfo(const uint8_t* Body, size_t Count);
  void FinishLogin();

  // The main dispatcher and the SNACs of the session itself. Each handler gets the packet
  // positioned after the SNAC header.
  void HandleMainSnac(TPacketBuffer& Pkt, uint16_t Length);
  // Session maintenance (icq_client_session.cpp): the keep-alive and the silence watch while
  // online, and the server's pause (01,0B), answered with (01,0C), which holds every frame
  // for the main connection until the resume (01,0D).
  void StartKeepAlive();
  void StopSessionMaintenance();
  void KeepAliveTick();
  void HandleServerPause();
  void HandleServerResume();
  void HandleServerClose(TPacketBuffer& Pkt, uint16_t End);
  void HandleServiceRedirect(TPacketBuffer& Pkt);
  void HandleOwnAvatar(TPacketBuffer& Pkt);
  void HandleNewUIN(TPacketBuffer& Pkt);
  void HandleMetaSnac(TPacketBuffer& Pkt);
  void HandleAvatarReply(TPacketBuffer& Pkt);

  platform::TMainLoop& loop_;
  TConnectionFactory factory_;
  std::unique_ptr<TServerConnection> MainConnection;     // login server, then BOS server
  std::unique_ptr<TServerConnection> ServiceConnection;  // the avatar service
  std::unique_ptr<TMyTimer> TimeoutTimer;                // Login to the login server's reply
  std::unique_ptr<TRatePacer> main_pacer_;               // what goes to MainConnection
  std::unique_ptr<TRatePacer> service_pacer_;            // what goes to ServiceConnection
  bool pacing_reported_ = false;                         // OnPacing last said "holding"
  bool rate_requested_ = false;             // the rate request went out on this BOS connection
  uint64_t motd_wait_ = 0;                  // the wait for a message of the day that may never come
  uint64_t keepalive_ = 0;                  // the next keep-alive or silence check
  uint32_t keepalive_interval_ = 0;         // KeepAliveInterval as the session started
  uint64_t last_heard_ms_ = 0;              // when the main connection last brought a frame
  bool paused_ = false;                     // the server paused the session (01,0B)
  std::vector<std::string> held_;           // frames for the main connection while paused
  size_t held_bytes_ = 0;                   // their bytes
  std::vector<uint64_t> service_requests_;  // pending requests for the avatar service
  std::vector<uint64_t> later_;             // every pending deferred step

  // --- Incoming messages, presence, contacts and meta replies (icq_client_messages.cpp,
  // icq_client_status.cpp, icq_client_contacts.cpp, icq_client_meta.cpp). The dispatcher
  // hands each SNAC over with `pkt` holding the frame's data and its read position just after
  // the SNAC header; the handler reads on from there, raises its events and sends its answers.
  friend struct TICQClientDirectAccess;               // the direct connection manager
  void HandleIcbmParams(TPacketBuffer& pkt);          // SNAC(04,05)
  void HandleIncomingMessage(TPacketBuffer& pkt);     // SNAC(04,07), channels 1, 2 and 4
  void HandlePeerAck(TPacketBuffer& pkt);             // SNAC(04,0B)
  void HandleServerAck(TPacketBuffer& pkt);           // SNAC(04,0C)
  void HandleMessageError(TPacketBuffer& pkt);        // SNAC(04,01)
  void HandleTypingNotification(TPacketBuffer& pkt);  // SNAC(04,14)
  // Meta reply 0x0041: one stored message.
  void HandleOfflineMessage(const TOfflineMessage& msg);
  // One peer packet from the direct connection manager, starting with its 2-byte length;
  // unscrambled in place.
  void HandleDirectMessage(uint32_t PeerUIN, uint8_t* Data, size_t Count);
  void HandleContactOnline(TPacketBuffer& pkt);                              // SNAC(03,0B)
  void HandleContactOffline(TPacketBuffer& pkt);                             // SNAC(03,0C)
  void HandleServerList(TPacketBuffer& pkt);                                 // SNAC(13,06)
  void HandleServerListChange(TPacketBuffer& pkt, const TSnacHeader& Snac);  // SNAC(13,0E)
  void HandleAuthRequest(TPacketBuffer& pkt);                                // SNAC(13,19)
  void HandleAuthReply(TPacketBuffer& pkt);                                  // SNAC(13,1B)
  void HandleAddedYou(TPacketBuffer& pkt);                                   // SNAC(13,1C)
  // Meta reply 0x07DA: details, searches, SMS and the account's own changes.
  void HandleMetaReply(const TMetaReply& reply);
  // The UIN of a pending user-information request; with `erase` the entry goes.
  static std::string TakeRequestUIN(std::vector<std::string>& requests, uint16_t Sequence,
                                    bool erase);
  // Channel parts of HandleIncomingMessage: the events of channels 1 and 4, and the
  // rendezvous events and acknowledgement of channel 2.
  void RaisePlainMessages(const TIncomingMessage& msg);
  void AnswerRendezvous(const TIncomingMessage& msg);
  void RaiseSystemMessage(const TIncomingMessage& msg);
  // The direct connection manager as the handlers above use it: it fills the hooks when it
  // is created and clears them when it goes; with no SendToPeer there is no manager.
  struct TDirectHooks {
    // Sends a built peer packet (its bytes without the length word) to the peer.
    std::function<void(uint32_t UIN, const uint8_t* Data, size_t Count)> SendToPeer;
    // A contact's direct-connection address from its online notification.
    std::function<void(uint32_t UIN, uint32_t Cookie, uint16_t Port, uint32_t InternalIP,
                       uint32_t ExternalIP)>
        AddPeer;
    // A peer's answer to a file offer: the offer's sequence and the port the peer gives.
    std::function<void(uint32_t UIN, uint16_t Sequence, uint16_t Port)> FileAck;
    // The contact went offline: its announcement no longer stands.
    std::function<void(uint32_t UIN)> RemovePeer;
  };
  TDirectHooks DirectHooks;
  void SendPeerPacket(uint32_t PeerUIN, const TPacketBuffer& pkt);
  // Frees the manager (its relays and the hooks cleared first), then, unless
  // DisableDirectConnections, makes a new one for UIN and hooks it up.
  void ReplaceDirectControl();
  void FreeDirectControl();
  // The end of a login: with DirectBindLocal, the manager listens from here on.
  void ListenForPeers();
  // SNAC(01,1E) with the direct-connection block, announcing the listening side when
  // AnnounceDirectConnections.
  void MakeStatusWithDcInfo(TPacketBuffer& Pkt);
  std::unique_ptr<TDirectControl> DirectControl;
  uint32_t direct_cookie_ = 0;  // announced with the status, drawn at each Login
  bool message_via_direct_ = false;
  // The manager neither listens nor runs its sweep timer: its connections come through
  // AcceptLink and the owner sweeps (fuzz targets that drive peers as bytes).
  bool direct_links_only_ = false;
};
