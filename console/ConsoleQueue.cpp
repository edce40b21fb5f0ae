#include "console/ConsoleQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "console/CutPiece.h"
#include "console/GroupSizes.h"
#include "console/OperatorText.h"
#include "platform/ConsoleDevice.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"

namespace console {
namespace {

// Of a text that a caller waits for.
struct Completion {
    bool done = false;
    std::exception_ptr failure;
};

struct QueuedText {
    std::string bytes;
    std::vector<std::size_t> wholeEnds;
    bool operatorText = false;  // the program's word, counted in operatorBytes; else message lines
    std::shared_ptr<Completion> completion;
};

// One output and what its writer thread shares with the queuing threads.
struct Output {
    Output(void (*writeText)(const QueuedText& text), const char* notice) : write(writeText), slowNotice(notice) {}

    void (*const write)(const QueuedText& text);  // throws EInOutError
    const char* const slowNotice;  // told once caught up after dropping lines

    // Guards every member below; `changed` tells the writer of new text,
    // the queuing threads of room, and the waiting callers of texts written.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QueuedText> texts;
    std::size_t messageBytes = 0;   // message lines reserved or queued and not yet written
    std::size_t operatorBytes = 0;  // the program's words queued and not yet written
    std::size_t skipped = 0;        // lines dropped since the output last caught up
    bool writing = false;           // the writer holds texts it is writing
    bool running = false;           // the writer thread exists
    bool closed = false;            // the stop has begun: no message text is taken
    bool gone = false;              // the output cannot take anything again
    std::size_t roomWaiters = 0;    // callers waiting for room
    ConsoleFailureHandler onFailure;
    // Written texts' buffers, for the next writers.
    struct Spare {
        std::string bytes;
        std::vector<std::size_t> wholeEnds;
    };
    std::vector<Spare> spare;

    // One whole text at a time from callers that find no writer thread.
    std::mutex directLock;
};

void WriteToConsole(const QueuedText& text) {
    if (text.operatorText && platform::console_device::ShowsCharacters()) {
        platform::console_device::WriteCharacters(OperatorTextCharacters(text.bytes, platform::console_device::LegacyCodePage()));
        return;
    }
    int failure = 0;
    std::size_t written = platform::console_device::WriteSome(text.bytes, failure);
    if (failure == 0) return;
    // A cut piece would carry the next text on from half a line: back to
    // the last whole piece, where the output can take bytes back.
    if (written > 0) {
        std::span<const std::size_t> pieces(text.wholeEnds);
        platform::console_device::TakeBack(written - FindCutPiece(pieces, written, text.bytes.size()).start);
    }
    throw EInOutError(failure);
}

void WriteToError(const QueuedText& text) { platform::console_device::WriteError(text.bytes); }

// Both live to the end of the process: their threads use them.
Output& TheConsole() {
    static Output* const console = new Output(WriteToConsole, "  >>Konsole zu langsam: ");
    return *console;
}

Output& TheErrorOutput() {
    static Output* const error = new Output(WriteToError, "  >>Fehlerausgabe zu langsam: ");
    return *error;
}

void WriteDirectly(Output& output, const QueuedText& text) {
    std::lock_guard<std::mutex> guard(output.directLock);
    output.write(text);
}

// Under the output's lock.
void Push(Output& output, QueuedText text) {
    (text.operatorText ? output.operatorBytes : output.messageBytes) += text.bytes.size();
    output.texts.push_back(std::move(text));
    output.changed.notify_all();
}

void WriterLoop(Output& output) {
    std::deque<QueuedText> batch;
    std::unique_lock<std::mutex> guard(output.lock);
    for (;;) {
        output.changed.wait(guard, [&] { return !output.texts.empty() || (output.skipped > 0 && !output.closed); });
        if (output.texts.empty()) {
            Push(output, QueuedText{output.slowNotice + std::to_string(output.skipped) + " Zeilen nicht angezeigt\r\n",
                                    {}, true, nullptr});
            output.skipped = 0;
        }
        batch.swap(output.texts);
        output.writing = true;
        const ConsoleFailureHandler onFailure = output.onFailure;
        bool gone = output.gone;
        guard.unlock();
        std::size_t messageBytes = 0;
        std::size_t operatorBytes = 0;
        for (QueuedText& text : batch) {
            std::exception_ptr failure;
            if (gone) {
                failure = std::make_exception_ptr(EInOutError(InOutCode::BrokenPipe));
            } else {
                try {
                    output.write(text);
                } catch (const EInOutError& error) {
                    failure = std::current_exception();
                    bool goneForGood = error.ErrorCode() == InOutCode::BrokenPipe;
                    if (goneForGood) {
                        gone = true;
                        std::lock_guard<std::mutex> mark(output.lock);
                        output.gone = true;
                    }
                    if (onFailure) onFailure(error, goneForGood);
                }
            }
            (text.operatorText ? operatorBytes : messageBytes) += text.bytes.size();
            if (text.completion) {
                std::lock_guard<std::mutex> done(output.lock);
                text.completion->failure = failure;
                text.completion->done = true;
            }
        }
        guard.lock();
        for (QueuedText& text : batch) {
            if (output.spare.size() >= KeptConsoleTexts) break;
            if (text.operatorText || text.bytes.capacity() > KeptGroupTextBytes ||
                text.wholeEnds.capacity() > KeptGroupLines)
                continue;
            text.bytes.clear();
            text.wholeEnds.clear();
            output.spare.push_back({std::move(text.bytes), std::move(text.wholeEnds)});
        }
        batch.clear();
        output.messageBytes -= messageBytes;
        output.operatorBytes -= operatorBytes;
        output.writing = false;
        output.changed.notify_all();
    }
}

void Start(Output& output) {
    std::lock_guard<std::mutex> guard(output.lock);
    if (output.running) return;
    // The writer makes no calls deeper than a write and the failure
    // handler, which may run the stop.
    platform::StartThread(256 * 1024, [&output] { WriterLoop(output); });
    output.running = true;
}

// Without `bounded`, past the cap (the stop's few lines). Before the writer
// runs it is written at once. Never waits.
void QueueOperatorText(Output& output, QueuedText text, bool bounded = true) {
    std::unique_lock<std::mutex> guard(output.lock);
    if (!output.running) {
        guard.unlock();
        try {
            WriteDirectly(output, text);
        } catch (const EInOutError&) {
            // The other output has it, or the process ends next; a failing
            // console is told elsewhere.
        }
        return;
    }
    if (output.gone) return;
    if (bounded && output.operatorBytes + text.bytes.size() > OperatorQueueBytes) {
        ++output.skipped;
        output.changed.notify_all();
        return;
    }
    Push(output, std::move(text));
}

}  // namespace

void StartConsoleWriter() {
    platform::console_device::PrepareWritesAtOnce();
    Start(TheErrorOutput());
    Start(TheConsole());
}

void OnConsoleFailure(ConsoleFailureHandler handler) {
    Output& console = TheConsole();
    std::lock_guard<std::mutex> guard(console.lock);
    console.onFailure = std::move(handler);
}

bool ConsoleGoneForGood() {
    Output& console = TheConsole();
    std::lock_guard<std::mutex> guard(console.lock);
    return console.gone;
}

bool WriteConsoleText(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    if (platform::console_device::DiscardsEverything()) return true;
    Output& console = TheConsole();
    QueuedText queued{std::string(text), {}, true, std::make_shared<Completion>()};
    std::unique_lock<std::mutex> guard(console.lock);
    if (!console.running) {
        guard.unlock();
        WriteDirectly(console, queued);
        return true;
    }
    std::shared_ptr<Completion> completion = queued.completion;
    Push(console, std::move(queued));
    if (!console.changed.wait_until(guard, deadline, [&] { return completion->done; })) return false;
    if (completion->failure) std::rethrow_exception(completion->failure);
    return true;
}

void WriteConsoleLine(std::string_view line) { (void)WriteConsoleText(std::string(line) + "\r\n"); }

void QueueOperatorLine(std::string_view line) {
    std::string text = std::string(line) + "\r\n";
    QueueOperatorText(TheErrorOutput(), QueuedText{text, {}, true, nullptr});
    if (!platform::console_device::DiscardsEverything()) QueueOperatorText(TheConsole(), QueuedText{std::move(text), {}, true, nullptr});
}

void WriteErrorText(std::string_view text) noexcept {
    try {
        QueueOperatorText(TheErrorOutput(), QueuedText{std::string(text), {}, true, nullptr});
    } catch (...) {
        // No memory for the text: nothing more to tell anyone.
    }
}

void QueueStopLine(std::string_view line) {
    if (platform::console_device::DiscardsEverything()) return;
    QueueOperatorText(TheConsole(), QueuedText{std::string(line) + "\r\n", {}, true, nullptr}, false);
}

ConsoleText::~ConsoleText() {
    try {
        Submit();
    } catch (...) {
        // No memory to queue it: the file has the lines.
    }
}

std::size_t ConsoleText::Reserve(std::size_t bytes, ConsoleRoom room) {
    if (platform::console_device::DiscardsEverything()) return 0;
    Output& console = TheConsole();
    std::unique_lock<std::mutex> guard(console.lock);
    // An empty string still has the capacity of its own small buffer.
    if (bytes_.empty() && wholeEnds_.empty() && !console.spare.empty()) {
        bytes_ = std::move(console.spare.back().bytes);
        wholeEnds_ = std::move(console.spare.back().wholeEnds);
        console.spare.pop_back();
    }
    if (console.running && !console.gone) {
        // An empty queue takes any text, so no text waits for ever.
        auto fits = [&] { return console.messageBytes + bytes <= ConsoleQueueBytes || console.messageBytes == 0; };
        if (room == ConsoleRoom::Wait) {
            ++console.roomWaiters;
            console.changed.wait(guard, [&] { return fits() || console.closed; });
            --console.roomWaiters;
        } else if (!fits()) {
            bytes = ConsoleQueueBytes > console.messageBytes ? ConsoleQueueBytes - console.messageBytes : 0;
        }
    }
    if (console.closed) return 0;
    reserved_ += bytes;
    console.messageBytes += bytes;
    return bytes;
}

void ConsoleText::EndPiece() { wholeEnds_.push_back(bytes_.size()); }

void ConsoleText::DropPiecesFrom(std::size_t piece) {
    if (piece >= wholeEnds_.size()) return;
    bytes_.resize(piece == 0 ? 0 : wholeEnds_[piece - 1]);
    wholeEnds_.resize(piece);
}

void ConsoleText::Submit() {
    // Only whole pieces go: a line cut short by a failure stays behind.
    bytes_.resize(wholeEnds_.empty() ? 0 : wholeEnds_.back());
    if (platform::console_device::DiscardsEverything() || (reserved_ == 0 && skipped_ == 0 && bytes_.empty())) {
        bytes_.clear();
        wholeEnds_.clear();
        skipped_ = 0;
        return;
    }
    Output& console = TheConsole();
    std::unique_lock<std::mutex> guard(console.lock);
    console.messageBytes -= reserved_;
    reserved_ = 0;
    console.skipped += skipped_;
    skipped_ = 0;
    if (bytes_.empty() || console.closed || console.gone) {
        bytes_.clear();
        wholeEnds_.clear();
        console.changed.notify_all();
        return;
    }
    // A short text that the console takes at once is written here, a
    // wake-up of the writer sooner, when nothing is queued before it; the
    // write never waits, so no caller waits for the console.
    if (console.running && console.texts.empty() && !console.writing && console.skipped == 0 &&
        platform::console_device::WriteAtOnce(bytes_)) {
        bytes_.clear();
        wholeEnds_.clear();
        // The room given back; the writer has nothing new.
        if (console.roomWaiters > 0) console.changed.notify_all();
        return;
    }
    QueuedText text{std::exchange(bytes_, {}), std::exchange(wholeEnds_, {}), false, nullptr};
    if (console.running) {
        Push(console, std::move(text));
        return;
    }
    guard.unlock();
    try {
        WriteDirectly(console, text);
    } catch (const EInOutError& error) {
        // Without a writer thread there is nobody else to tell.
        if (console.onFailure) console.onFailure(error, error.ErrorCode() == InOutCode::BrokenPipe);
    }
}

void CloseConsole() {
    for (Output* output : {&TheConsole(), &TheErrorOutput()}) {
        std::lock_guard<std::mutex> guard(output->lock);
        output->closed = true;
        output->changed.notify_all();
    }
}

bool DrainConsoleWithin(std::chrono::steady_clock::time_point deadline) {
    bool drained = true;
    for (Output* output : {&TheConsole(), &TheErrorOutput()}) {
        std::unique_lock<std::mutex> guard(output->lock);
        if (!output->running) continue;
        drained = output->changed.wait_until(guard, deadline, [&] {
                      return output->gone || (output->texts.empty() && !output->writing);
                  }) && drained;
    }
    return drained;
}

}  // namespace console
