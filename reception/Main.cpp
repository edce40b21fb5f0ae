#include "reception/Main.h"

#include <string>

#include "logfile/LogFile.h"
#include "platform/Console.h"
#include "reception/MessageLine.h"

bool ShowDateTime = false;
std::atomic<bool> LogToFile{false};
std::atomic<TDataModule1*> DataModule1{nullptr};

namespace {

// Writes one message: the console line, then with LogToFile the protocol
// file line, built again with a stamp of its own. A console that cannot be
// written must not empty the protocol file, so the file line is written
// before the console's error goes on.
void HandleMessage(std::string_view peerAddress, std::int32_t peerPort, std::string_view text) {
    // One buffer per thread: no allocation per message once it has grown.
    thread_local std::string line;
    platform::LocalDateTime stamp;
    if (ShowDateTime) stamp = platform::Now();
    BuildMessageLine(line, peerAddress, peerPort, text, ShowDateTime ? &stamp : nullptr);

    auto writeToFile = [&] {
        if (!LogToFile) return;
        if (ShowDateTime) {
            stamp = platform::Now();
            BuildMessageLine(line, peerAddress, peerPort, text, &stamp);
        }
        FWriteLogFile(line);
    };
    try {
        platform::WriteConsoleLine(line);
    } catch (...) {
        writeToFile();
        throw;
    }
    writeToFile();
}

}  // namespace

TDataModule1::TDataModule1() {
    WinshoeUDPListener1.Port = 514;
    WinshoeUDPListener1.SetUDPSize(65467);
    WinshoeUDPListener1.OnUDPRead = [this](TWinshoeUDPListener* sender, std::string_view data,
                                           std::string_view peer, std::int32_t port) {
        WinshoeUDPListener1UDPRead(sender, data, peer, port);
    };
    WinshoeListener1.Port = 514;
    WinshoeListener1.SessionTimeout = 60;
    WinshoeListener1.OnExecute = [this](TWinshoeServerThread* thread) { WinshoeListener1Execute(thread); };
    WinshoeListener1.OnSessionTimeout = [this](TWinshoeServerThread* thread, bool& keepAlive) {
        WinshoeListener1SessionTimeout(thread, keepAlive);
    };
}

void TDataModule1::WinshoeUDPListener1UDPRead(TWinshoeUDPListener*, std::string_view psData,
                                              std::string_view psPeer, std::int32_t piPort) {
    HandleMessage(psPeer, piPort, psData);
}

void TDataModule1::WinshoeListener1Execute(TWinshoeServerThread* Thread) {
    thread_local std::string received;
    TWinshoeServer* connection = Thread->Connection();
    connection->ReadLn(received);
    HandleMessage(connection->PeerAddress(), connection->PeerPort(), received);
}

void TDataModule1::WinshoeListener1SessionTimeout(TWinshoeServerThread*, bool& KeepAlive) { KeepAlive = true; }
