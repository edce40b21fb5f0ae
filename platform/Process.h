// The running process: its program file, its arguments, its end. The
// start-up's calls (GuardStandardHandles, RaiseOpenFileLimit,
// GiveFreedMemoryBack, LoadUserLocale) come from the main thread before any
// other thread runs; the others may come from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Full path of the running program file as the operating system reports it.
std::string ProgramFilePath();

// The arguments after the program's own name as this platform hands them
// over. POSIX has split them already; an empty argument (typed as "") is
// dropped, as the Windows command line splitting drops it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Equality of two whole texts without regard to case, by the rules of the
// user's locale.
bool SameTextIgnoringCase(std::string_view left, std::string_view right);
bool SameText(std::string_view left, std::string_view right);

// Makes sure no file we open later lands on a standard handle that was
// closed when we were started: such a handle gets a stand-in on which every
// write fails, so console lines fail as they would, instead of going into
// the protocol file or a socket.
void GuardStandardHandles();

// Raises the number of files and sockets the process may hold open to the
// most it is allowed (on POSIX the soft limit to the hard one): every TCP
// connection holds one. Nothing to raise on Windows.
void RaiseOpenFileLimit();

// Makes memory that a long line took go back to the system when it is
// freed, instead of staying with the process for later use.
void GiveFreedMemoryBack();

// Gives the memory that is free now, held for later use by the allocator,
// back to the system: after a burst its threads' heaps keep what the
// burst's buffers took. Walks every heap, so it is for now and then (when
// connections have given their buffers back), never for every message.
void TrimFreedMemory();

// Takes the user's locale for character classes once at start-up.
void LoadUserLocale();

// Ends the process at once with `exitCode`: no destructors, no waiting for
// threads. What is to be shown before must have been written already (the
// stop waits for the console's queue within its budget).
[[noreturn]] void EndProcess(int exitCode);

}  // namespace platform
