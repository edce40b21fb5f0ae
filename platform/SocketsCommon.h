// Inside the platform layer: what the POSIX and the Windows sockets share.
#pragma once

namespace platform::sockets_common {

// The receive buffer we ask for: bursts wait in the system instead of being
// dropped while the main thread is busy. The system may grant less.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

}  // namespace platform::sockets_common
