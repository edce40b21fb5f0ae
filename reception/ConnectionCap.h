// The cap on the TCP listener's connections.
#pragma once

#include <cstddef>

// The most connections open at once, each with its thread: a connection
// beyond is refused with a reset at once, and the operator is told.
// rsyslog's imtcp allows 200 by default and syslog-ng 10; senders that
// forward through one connection each need far fewer. 2048 leaves room
// for a thousand senders that reconnect: a connection closed by its peer
// still counts until its thread has seen the close, and a busy thread
// sees it late, so the load test's 1000 reconnecting senders passed 1024
// at once. It bounds what idle peers can take: 2048 threads of
// ConnectionStack (256 MiB of addresses, of which only the touched
// pages, some 15 KiB a connection, are memory); a connection whose peer
// is quiet keeps no receive buffer, and what a busy one's lines hold
// LineBudget bounds.
inline constexpr std::size_t MaxConnections = 2048;
