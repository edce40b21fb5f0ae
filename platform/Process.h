// The running process: its program file, its arguments, its end. The
// start-up's calls (GuardStandardHandles, RaiseOpenFileLimit,
// GiveFreedMemoryBack, LoadUserLocale) come from the main thread before any
// other thread runs; the others may come from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string ProgramFilePath();

// The arguments after the program's own name. An empty argument (typed as
// "") is dropped, as the Windows command line splitting drops it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// By the rules of the user's locale.
bool SameTextIgnoringCase(std::string_view left, std::string_view right);
bool SameText(std::string_view left, std::string_view right);

// A standard handle closed when we were started gets a stand-in on which
// every write fails, so that console lines never go into a file or socket
// opened later.
void GuardStandardHandles();

// To the most the process is allowed (on POSIX the soft limit to the hard
// one): every TCP connection holds a descriptor.
void RaiseOpenFileLimit();

// Memory that a long line took goes back to the system when it is freed.
void GiveFreedMemoryBack();

// Gives the memory the allocator holds free back to the system: after a
// burst its threads' heaps keep what the buffers took. Walks every heap, so
// it is for now and then, never for every message.
void TrimFreedMemory();

// For character classes.
void LoadUserLocale();

// At once: no destructors, no waiting for threads. What is to be shown must
// have been written already.
[[noreturn]] void EndProcess(int exitCode);

}  // namespace platform
