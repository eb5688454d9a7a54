// Every outgoing packet builder, for code that sends more than one family of packets.
#pragma once

#include "icq/works/builders_contacts.h"
#include "icq/works/builders_login.h"
#include "icq/works/builders_messages.h"
#include "icq/works/builders_meta.h"
#include "icq/works/builders_peer.h"
#include "icq/works/builders_presence.h"
#include "icq/works/builders_session.h"
