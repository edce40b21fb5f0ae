// The cap on the TCP listener's connections.
#pragma once

#include <cstddef>

// Each connection has its thread; one beyond is reset and the operator told.
// Room for a thousand senders that reconnect: a closed connection counts
// until its busy thread sees the close, and 1000 such senders passed 1024 at
// once. It bounds what idle peers take: 2048 stacks, some 15 KiB of each
// touched; a quiet connection keeps no buffer, and LineBudget bounds lines.
inline constexpr std::size_t MaxConnections = 2048;
