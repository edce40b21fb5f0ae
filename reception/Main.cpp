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

// The datagrams of the receives handed over at once; used on the main
// thread only.
MessageGroup& DatagramGroup() {
    static MessageGroup group(console::ConsoleRoom::SkipWhatDoesNotFit);
    return group;
}

// Set by a connection's thread that gave its buffers back; the main
// thread's trim clears it. A flag alone: what it tells needs no lock.
std::atomic<bool> BuffersGivenBack{false};

// Soon back near the idle size after a burst; rare enough that steady
// traffic, quiet between lines, pays little for walking the heaps.
constexpr std::chrono::seconds TrimInterval{2};

// Each connection's own, kept from one read to the next.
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
    platform::StartTimer(TrimInterval, [] {
        if (BuffersGivenBack.exchange(false, std::memory_order_relaxed)) platform::TrimFreedMemory();
    });
}

void TDataModule1::WinshoeUDPListener1UDPRead(TWinshoeUDPListener*, std::string_view psData,
                                              std::string_view psPeer, std::int32_t piPort) {
    MessageGroup& group = DatagramGroup();
    // Several receives handed over at once stay within a group's bounds.
    if (group.Full()) group.Write();
    group.Add(psPeer, piPort, psData);
}

void TDataModule1::WinshoeUDPListener1UDPReadDone(TWinshoeUDPListener*) { DatagramGroup().Write(); }

void TDataModule1::WinshoeListener1Execute(TWinshoeServerThread* Thread) {
    TWinshoeServer* connection = Thread->Connection();
    MessageGroup& group = ConnectionGroup(*Thread);
    // Only the first line may wait for the network, and the group is empty
    // then: what the last burst made it hold goes back before the wait.
    std::string_view text;
    connection->ReadLn(text, [&group] {
        group.ReleaseMemory();
        BuffersGivenBack.store(true, std::memory_order_relaxed);
    });
    do {
        if (group.Full()) group.Write();
        group.Add(connection->PeerAddress(), connection->PeerPort(), text);
    } while (connection->ReadBufferedLn(text));
    group.Write();
}

void TDataModule1::WinshoeListener1SessionTimeout(TWinshoeServerThread*, bool& KeepAlive) { KeepAlive = true; }
