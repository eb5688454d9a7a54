// The direct connection manager's way into the client: it hands each peer packet to the
// client's message handler and fills the hooks through which the client reaches peers. Kept
// apart from the public face, which the owner of a client uses; tests and fuzz targets of the
// peer message path use it the same way the manager does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icq/icq_client.h"

struct TICQClientDirectAccess {
  using TDirectHooks = TICQClient::TDirectHooks;

  // One peer packet from PeerUIN, starting with its 2-byte length; unscrambled in place. The
  // client answers through Hooks(Client).SendToPeer.
  static void HandleDirectMessage(TICQClient& Client, uint32_t PeerUIN, uint8_t* Data,
                                  size_t Count) {
    Client.HandleDirectMessage(PeerUIN, Data, Count);
  }
  // Filled when the manager is created and cleared when it goes; with no SendToPeer there
  // is no manager.
  static TDirectHooks& Hooks(TICQClient& Client) { return Client.DirectHooks; }
};
