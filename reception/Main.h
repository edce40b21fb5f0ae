// The listener module: both listeners and the handlers that turn each
// message into a message line on the console and, with -f, in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "reception/WinshoeComponents.h"

// -d: message lines carry the local date and time.
extern bool ShowDateTime;
// -f: message lines also go to the protocol file. Atomic because the stop
// may read it while the start-up is still setting it.
extern std::atomic<bool> LogToFile;

class TDataModule1 {
public:
    // Both listeners, inactive. Throws EWinshoeException when the socket
    // layer cannot take the UDP size.
    TDataModule1();
    // The listeners' threads use the module to the end of the process.
    ~TDataModule1() = delete;

    TWinshoeUDPListener WinshoeUDPListener1;
    TWinshoeListener WinshoeListener1;

    void WinshoeUDPListener1UDPRead(TWinshoeUDPListener* Sender, std::string_view psData, std::string_view psPeer,
                                    std::int32_t piPort);
    void WinshoeUDPListener1UDPReadDone(TWinshoeUDPListener* Sender);
    void WinshoeListener1Execute(TWinshoeServerThread* Thread);
    void WinshoeListener1SessionTimeout(TWinshoeServerThread* Thread, bool& KeepAlive);
};

// Null until the start-up has created it; the stop may look meanwhile.
extern std::atomic<TDataModule1*> DataModule1;
