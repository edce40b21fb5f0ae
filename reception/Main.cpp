#include "reception/Main.h"

#include <functional>
#include <memory>
#include <string>

#include "platform/MainThread.h"
#include "platform/Process.h"
#include "reception/MessageGroup.h"

bool ShowDateTime = false;
std::atomic<bool> LogToFile{false};
std::atomic<TDataModule1*> DataModule1{nullptr};

namespace {

// The datagrams of one receive; used on the main thread only.
MessageGroup& DatagramGroup() {
    static MessageGroup group(console::ConsoleRoom::SkipWhatDoesNotFit);
    return group;
}

// Set by any connection's thread that gave its buffers back (its peer went
// quiet, or the connection ended); the main thread's trim takes it back.
// A flag alone: what it tells needs no lock.
std::atomic<bool> BuffersGivenBack{false};

// How often the memory that connections gave back goes to the system at
// most: often enough that the receiver is soon back near its idle size
// once a burst is over, rare enough that steady traffic, whose connections
// go quiet between lines, pays little for walking the heaps.
constexpr std::chrono::seconds TrimInterval{2};

void TrimWhenGivenBack() {
    if (BuffersGivenBack.exchange(false, std::memory_order_relaxed)) platform::TrimFreedMemory();
}

// The lines of one read of a connection; each connection has its own, kept
// from one read to the next.
MessageGroup& ConnectionGroup(TWinshoeServerThread& thread) {
    if (!thread.Data) {
        thread.Data = std::shared_ptr<MessageGroup>(new MessageGroup(console::ConsoleRoom::Wait),
                                                    [](MessageGroup* group) {
                                                        delete group;
                                                        BuffersGivenBack.store(true, std::memory_order_relaxed);
                                                    });
    }
    return *static_cast<MessageGroup*>(thread.Data.get());
}

}  // namespace

TDataModule1::TDataModule1() {
    WinshoeUDPListener1.Port = 514;
    WinshoeUDPListener1.SetUDPSize(65467);
    WinshoeUDPListener1.OnUDPRead = std::bind_front(&TDataModule1::WinshoeUDPListener1UDPRead, this);
    WinshoeUDPListener1.OnUDPReadDone = std::bind_front(&TDataModule1::WinshoeUDPListener1UDPReadDone, this);
    WinshoeListener1.Port = 514;
    WinshoeListener1.SessionTimeout = 60;
    WinshoeListener1.OnExecute = std::bind_front(&TDataModule1::WinshoeListener1Execute, this);
    WinshoeListener1.OnSessionTimeout = std::bind_front(&TDataModule1::WinshoeListener1SessionTimeout, this);
    platform::StartTimer(TrimInterval, TrimWhenGivenBack);
}

void TDataModule1::WinshoeUDPListener1UDPRead(TWinshoeUDPListener*, std::string_view psData,
                                              std::string_view psPeer, std::int32_t piPort) {
    DatagramGroup().Add(psPeer, piPort, psData);
}

void TDataModule1::WinshoeUDPListener1UDPReadDone(TWinshoeUDPListener*) { DatagramGroup().Write(); }

void TDataModule1::WinshoeListener1Execute(TWinshoeServerThread* Thread) {
    TWinshoeServer* connection = Thread->Connection();
    MessageGroup& group = ConnectionGroup(*Thread);
    // The first line may wait for the network; the lines that came with it
    // are handled with it, and all of them leave together.
    std::string_view text;
    // A peer that goes quiet leaves the group with nothing in it: what the
    // last burst made it hold goes back before the wait.
    connection->ReadLn(text, [&group] {
        group.ReleaseMemory();
        BuffersGivenBack.store(true, std::memory_order_relaxed);
    });
    group.Add(connection->PeerAddress(), connection->PeerPort(), text);
    while (connection->ReadBufferedLn(text)) {
        if (group.Full()) group.Write();
        group.Add(connection->PeerAddress(), connection->PeerPort(), text);
    }
    group.Write();
}

void TDataModule1::WinshoeListener1SessionTimeout(TWinshoeServerThread*, bool& KeepAlive) { KeepAlive = true; }
