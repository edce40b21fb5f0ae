#include "platform/Console.h"

#include <algorithm>
#include <string>

#include "platform/ConsoleDevice.h"
#include "platform/TimedLock.h"

namespace platform {
namespace {

// Guards standard output: one whole text at a time, so that lines written
// by several threads never interleave.
std::timed_mutex consoleLock;

// The line and its CR LF leave in one write, so a reader never sees a line
// without its end.
std::string_view WithLineEnd(std::string_view line) {
    thread_local std::string buffer;
    buffer.assign(line);
    buffer += "\r\n";
    return buffer;
}

}  // namespace

void WriteConsoleLine(std::string_view line) {
    if (ConsoleDiscardsEverything()) return;
    std::string_view text = WithLineEnd(line);
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    console_device::Write(text, {});
}

bool WriteConsoleLineWithin(std::string_view line, std::chrono::milliseconds bound) {
    if (ConsoleDiscardsEverything()) return true;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string_view text = WithLineEnd(line);
    std::unique_lock<std::timed_mutex> guard(consoleLock, std::defer_lock);
    if (!LockWithin(guard, bound)) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!console_device::HasRoomWithin(std::max(left, std::chrono::milliseconds(0)))) return false;
    console_device::Write(text, {});
    return true;
}

void WriteConsoleText(std::string_view text) {
    if (ConsoleDiscardsEverything()) return;
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    console_device::WriteOperatorText(text);
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : guard_(consoleLock) {}

ConsoleReservation::ConsoleReservation(std::chrono::milliseconds bound) : guard_(consoleLock, std::defer_lock) {
    (void)LockWithin(guard_, bound);
}

void ConsoleReservation::Write(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    if (bytes.empty() || ConsoleDiscardsEverything()) return;
    console_device::Write(bytes, wholeEnds);
}

bool HoldConsoleToTheEnd(std::chrono::milliseconds bound) {
    std::unique_lock<std::timed_mutex> guard(consoleLock, std::defer_lock);
    if (!LockWithin(guard, bound)) return false;
    // Never given back: the process ends with it.
    guard.release();
    return true;
}

}  // namespace platform
