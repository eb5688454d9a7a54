// TCP over IPv4 with POSIX sockets: name resolution, blocking connect, send and receive that a
// wake-up descriptor can interrupt, and the listening side. Addresses are 32-bit values in
// network byte order (the four octets in dotted order in memory). Handles are plain ints;
// -1 is no handle. Any thread may call these; one handle is used by one thread at a time,
// except ShutdownSocket, which another thread may call to wake a blocked user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kNoSocket = -1;
// The all-ones address: what a failed resolution returns (so "255.255.255.255" never resolves).
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Dotted IPv4 text (the classic inet_addr forms) to an address, else kNoAddress.
uint32_t ParseIPv4(const std::string& text);
// Dotted text when it parses, else the first IPv4 address a lookup gives, else kNoAddress.
// Blocks for the lookup.
uint32_t ResolveHostIPv4(const std::string& name);
// "a.b.c.d".
std::string IPv4ToText(uint32_t address);

// A TCP stream socket, or kNoSocket.
int CreateTcpSocket();
// Connects, waiting without a time limit; while waiting, a readable `wake_fd` (may be -1) is
// drained and `stop()` asked, and a true answer abandons the connect. True when connected;
// on a refusal, an unreachable host or a timeout errno says which.
bool ConnectIPv4(int fd, uint32_t address, uint16_t port, int wake_fd,
                 const std::function<bool()>& stop);
// Sends every byte, blocking; false on an error (a peer gone, or ShutdownSocket meanwhile).
bool SendAll(int fd, const void* data, size_t len);

// One piece of a gathered send.
struct TSendSlice {
  const void* data;
  size_t len;
};
// One gathered send of the slices in order, blocking until some bytes are taken; `*sent`
// says how many (fewer than offered when the call was cut short). At most kMaxSendSlices
// slices. False on an error (a peer gone, or ShutdownSocket meanwhile).
inline constexpr size_t kMaxSendSlices = 256;
bool SendSlices(int fd, const TSendSlice* slices, size_t count, size_t* sent);

enum class TRecvStatus {
  Data,    // `*received` bytes arrived
  Closed,  // the peer closed the stream
  Reset,   // the connection was reset or aborted
  None,    // nothing to read just now
  Error,
};
// Reads what is there without blocking, up to `capacity` bytes.
TRecvStatus Recv(int fd, void* buffer, size_t capacity, size_t* received);

struct TWaitResult {
  bool readable = false;  // data, end of stream or an error is waiting on the socket
  bool woken = false;     // `wake_fd` is readable (it is not drained)
};
// Waits up to `timeout_ms` (-1: no limit, 0: just look) for the socket or `wake_fd` (may be -1).
TWaitResult WaitReadable(int fd, int wake_fd, int timeout_ms);

// Ends both directions at once; a thread blocked on the handle returns. The handle stays open.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

// Listening side. `address` 0 is every interface.
bool BindIPv4(int fd, uint32_t address, uint16_t port);
bool ListenSocket(int fd, int backlog);
// Blocks until a connection comes (kNoSocket on failure or after ShutdownSocket).
int AcceptSocket(int fd);
// For a listening handle made non-blocking: returns its descriptor when a connection was
// waiting, else kNoSocket with `*failed` false when there was none (or one that went away
// before it was taken, which is retried) and true for a real failure (errno says which,
// EMFILE when the process is out of descriptors). The new descriptor blocks.
int AcceptWaiting(int fd, bool* failed);
// Makes the handle's calls return at once instead of blocking.
bool SetSocketNonBlocking(int fd);
// The local port the handle is bound to, 0 when unknown.
uint16_t LocalPort(int fd);
// The local and the remote IPv4 address of a connected handle, 0 when unknown.
uint32_t LocalIPv4(int fd);
uint32_t RemoteIPv4(int fd);
bool SetReuseAddress(int fd);
// The local host name, "" on failure.
std::string LocalHostName();
// Every IPv4 address a lookup of `name` gives, in the resolver's order; empty on failure.
std::vector<uint32_t> ResolveAllIPv4(const std::string& name);

}  // namespace platform
