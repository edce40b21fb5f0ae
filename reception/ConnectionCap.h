// The cap on the TCP listener's connections.
#pragma once

#include <cstddef>

// The most connections open at once, each with its thread; one beyond is
// reset and the operator told. 2048 leaves room for a thousand senders that
// reconnect: a closed connection counts until its busy thread sees the
// close, and 1000 reconnecting senders passed 1024 at once. It bounds what
// idle peers take: 2048 threads' stacks, some 15 KiB of each
// touched; a quiet connection keeps no receive buffer, and LineBudget
// bounds a busy one's lines.
inline constexpr std::size_t MaxConnections = 2048;
