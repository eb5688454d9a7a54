/*
 * Overrides that end the connection close the socket before raising the owner's event, while
 * connect and receive events wait for Ready, which TunnelReady sets once a proxy's tunnel is up.
 */
#include "icq/net/event_socket.h"

void TEventSocket::DoError() {
  Close();
  if (!Discarded() && _OnError) _OnError(Sender(), ErrorType, ErrorMsg);
}

void TEventSocket::DoConnect() {
  if (Ready && !Discarded() && _OnConnect) _OnConnect(Sender());
}

void TEventSocket::DoConnectError() {
  Close();
  if (!Discarded() && _OnConnectError) _OnConnectError(Sender());
}

void TEventSocket::DoDisconnect() {
  Close();
  if (!Discarded() && _OnDisconnect) _OnDisconnect(Sender());
}

void TEventSocket::DoReceive() {
  if (Ready && !Discarded() && _OnReceive) _OnReceive(Sender(), RecvData(), RecvLen());
}

void TEventSocket::DoDataSent() {
  if (!Discarded() && _OnDataSent) _OnDataSent(Sender());
}

void TEventSocket::DoSendQueueFull() {
  // No Close here: the connection and the bytes already queued stay, and ErrorMsg keeps its last
  // value because the text goes straight to the handler.
  if (Discarded() || !_OnError) return;
  _OnError(Sender(), ERR_WARNING,
           "Send queue full (" + std::to_string(SendQueueLimit) +
               " bytes): data refused until it drains");
}

void TEventSocket::RefuseSetting(const std::string& text) {
  ErrorMsg = text;
  ErrorType = ERR_PROXY;
  DoError();
}

void TEventSocket::TunnelReady(const uint8_t* rest, uint32_t rest_len) {
  // Set first, since the DoConnect and DoReceive above raise nothing while Ready is false.
  Ready = true;
  DoConnect();
  if (rest_len == 0 || Terminated() || Discarded()) return;
  SetRecvData(rest, rest_len);
  DoReceive();
}
