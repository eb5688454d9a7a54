#include "icq/net/proxy_socket.h"

#include "platform/socket.h"

void TProxySocket::Execute() {
  if (!RemoteResolve && !Terminated()) {
    // A failure is not reported here: the handshake passes the no-address value on.
    DestAddress = DestHost.empty() ? platform::kNoAddress : platform::ResolveHostIPv4(DestHost);
  }
  TCustomSocket::Execute();
}
