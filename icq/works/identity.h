// The client identity every connection of the process announces: the capability block of
// SNAC(02,04) and the three stamps of the direct-connection block in the status packet.
// Process-wide, shared by all client instances; read and changed only on the main thread,
// so no locking. The start values hold until the first ApplyClientIdentity and then stay.
#pragma once

#include <cstdint>
#include <string>

// Concatenated 16-byte capability identifiers, as sent. Starts as StartCapabilityBlock().
extern std::string CapabilityBlock;
// Carried big-endian in the direct-connection block; peers read 1 and 2 back as the
// client's version numbers. All three start at 0.
extern uint32_t IdentityStamp1;
extern uint32_t IdentityStamp2;
extern uint32_t IdentityStamp3;

// The nine identifiers (144 bytes) the process starts with.
const std::string& StartCapabilityBlock();
// The eleven identifiers (176 bytes) that ApplyClientIdentity installs.
const std::string& IdentityCapabilityBlock();

// Installs the eleven-identifier block and the stamps value, 14 and 15. Sends nothing; the
// caller re-announces status and capabilities.
void ApplyClientIdentity(uint32_t value);
// Puts the block and the stamps back to their start values (for tests and embedders that
// need a clean process state).
void ResetClientIdentity();
