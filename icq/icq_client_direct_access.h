// The peer message path of the client, for tests and fuzz targets that stand in for the
// direct connection manager: the handler its message relay reaches, and the hooks through
// which the client reaches peers (filled by Login's manager, or by the test); and for those
// that drive the client's own manager with connections made of bytes. Kept apart from the
// public face, which the owner of a client uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icq/direct/direct_control.h"
#include "icq/icq_client.h"

struct TICQClientDirectAccess {
  using TDirectHooks = TICQClient::TDirectHooks;

  // One peer packet from PeerUIN, starting with its 2-byte length; unscrambled in place. The
  // client answers through Hooks(Client).SendToPeer.
  static void HandleDirectMessage(TICQClient& Client, uint32_t PeerUIN, uint8_t* Data,
                                  size_t Count) {
    Client.HandleDirectMessage(PeerUIN, Data, Count);
  }
  // Filled when Login makes the manager and cleared when it goes; with no SendToPeer there
  // is no manager.
  static TDirectHooks& Hooks(TICQClient& Client) { return Client.DirectHooks; }
  // From the next Login on, the manager takes its connections only through AcceptLink and
  // sweeps only when told (SweepIdle): peers driven as bytes, time by the caller.
  static void LinksOnly(TICQClient& Client) { Client.direct_links_only_ = true; }
  // The manager of the present login; null before the first one.
  static TicqDCM* Manager(TICQClient& Client) { return Client.DirectControl.get(); }
};
