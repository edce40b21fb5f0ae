#include "platform/Console.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/ConsoleDevice.h"
#include "platform/Exceptions.h"
#include "platform/KeptSizes.h"
#include "platform/Threads.h"

namespace platform {
namespace {

// A text that a caller waits for: the writer says when it is written and
// how that went.
struct Completion {
    bool done = false;
    std::exception_ptr failure;
};

struct QueuedText {
    std::string bytes;
    std::vector<std::size_t> wholeEnds;
    bool operatorText = false;  // the program's word (see WriteConsoleText), not message bytes
    std::shared_ptr<Completion> completion;
    bool toErrorToo = false;    // written to standard error first
};

// Everything the writer thread and the queuing threads share. The lock
// guards every member; `changed` tells the writer of new text, the queuing
// threads of room, and the stop and waiting callers of texts written.
struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QueuedText> texts;
    std::size_t reserved = 0;   // bytes reserved or queued and not yet written
    std::size_t promised = 0;   // texts promised and not yet queued
    std::size_t skipped = 0;    // lines skipped since the console last caught up
    bool writing = false;       // the writer holds texts it is writing
    bool running = false;       // the writer thread exists
    bool closed = false;        // the stop has begun: nothing new is promised
    bool gone = false;          // the console cannot take anything again
    ConsoleFailureHandler onFailure;
    // Texts written, kept for the next writers: steady traffic then neither
    // allocates nor frees a buffer per group.
    std::vector<std::string> spare;
};

Queue& TheQueue() {
    static Queue* const queue = new Queue();  // used by threads to the end of the process
    return *queue;
}

// Serialises the writes of callers that find no writer thread (the start
// of the process, tests): one whole text at a time.
std::mutex directLock;

void WriteDirectly(const QueuedText& text) {
    std::lock_guard<std::mutex> guard(directLock);
    if (text.toErrorToo) WriteErrorText(text.bytes);
    if (text.operatorText) {
        console_device::WriteOperatorText(text.bytes);
    } else {
        console_device::Write(text.bytes, text.wholeEnds);
    }
}

std::string SkippedLinesNotice(std::size_t lines) {
    return "  >>Konsole zu langsam: " + std::to_string(lines) + " Zeilen nicht angezeigt\r\n";
}

void WriterLoop() {
    Queue& queue = TheQueue();
    std::deque<QueuedText> batch;
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;) {
        queue.changed.wait(guard, [&] { return !queue.texts.empty() || queue.skipped > 0; });
        if (queue.texts.empty()) {
            // Caught up after skipping: the operator learns how much.
            queue.texts.push_back(QueuedText{SkippedLinesNotice(queue.skipped), {}, true, nullptr, false});
            queue.reserved += queue.texts.back().bytes.size();
            queue.skipped = 0;
        }
        batch.swap(queue.texts);
        queue.writing = true;
        const ConsoleFailureHandler onFailure = queue.onFailure;
        bool gone = queue.gone;
        guard.unlock();
        std::size_t written = 0;
        for (QueuedText& text : batch) {
            std::exception_ptr failure;
            bool goneForGood = false;
            if (gone) {
                if (text.toErrorToo) WriteErrorText(text.bytes);
                failure = std::make_exception_ptr(EInOutError(InOutCode::BrokenPipe));
            } else {
                try {
                    WriteDirectly(text);
                } catch (const EInOutError& error) {
                    failure = std::current_exception();
                    goneForGood = error.ErrorCode() == InOutCode::BrokenPipe;
                    if (goneForGood) {
                        gone = true;
                        std::lock_guard<std::mutex> mark(queue.lock);
                        queue.gone = true;
                    }
                    if (onFailure) onFailure(error, goneForGood);
                }
            }
            written += text.bytes.size();
            if (text.completion) {
                std::lock_guard<std::mutex> done(queue.lock);
                text.completion->failure = failure;
                text.completion->done = true;
            }
        }
        guard.lock();
        for (QueuedText& text : batch) {
            if (queue.spare.size() >= KeptConsoleTexts) break;
            if (text.bytes.capacity() > KeptGroupTextBytes || text.completion) continue;
            text.bytes.clear();
            queue.spare.push_back(std::move(text.bytes));
        }
        batch.clear();
        queue.reserved -= written;
        queue.writing = false;
        queue.changed.notify_all();
    }
}

void Enqueue(QueuedText text) {
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (!queue.running) {
        guard.unlock();
        WriteDirectly(text);
        return;
    }
    std::shared_ptr<Completion> completion = text.completion;
    queue.reserved += text.bytes.size();
    queue.texts.push_back(std::move(text));
    queue.changed.notify_all();
    if (!completion) return;
    queue.changed.wait(guard, [&] { return completion->done; });
    if (completion->failure) std::rethrow_exception(completion->failure);
}

void WriteAndWait(std::string bytes, bool operatorText) {
    if (ConsoleDiscardsEverything()) return;
    Enqueue(QueuedText{std::move(bytes), {}, operatorText, std::make_shared<Completion>(), false});
}

}  // namespace

void StartConsoleWriter() {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.running) return;
    // The writer makes no calls deeper than a write and the failure
    // handler, which may run the stop.
    StartThread(256 * 1024, WriterLoop);
    queue.running = true;
}

void OnConsoleFailure(ConsoleFailureHandler handler) {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.onFailure = std::move(handler);
}

bool ConsoleGoneForGood() {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    return queue.gone;
}

void WriteConsoleLine(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    WriteAndWait(std::move(bytes), false);
}

void WriteConsoleText(std::string_view text) { WriteAndWait(std::string(text), true); }

void QueueOperatorLine(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    QueuedText text{std::move(bytes), {}, true, nullptr, true};
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (!queue.running) {
        guard.unlock();
        try {
            WriteDirectly(text);
        } catch (const EInOutError&) {
            // Standard error has it; a failing console is told elsewhere.
        }
        return;
    }
    queue.reserved += text.bytes.size();
    queue.texts.push_back(std::move(text));
    queue.changed.notify_all();
}

void QueueConsoleLine(std::string_view line) {
    ConsoleText text;
    if (!text.Promised()) return;
    std::size_t bytes = line.size() + 2;
    if (text.Reserve(bytes, ConsoleRoom::SkipWhatDoesNotFit) < bytes) {
        text.Skip(1);
        return;
    }
    text.Bytes().append(line);
    text.Bytes().append("\r\n");
    text.EndPiece();
}

ConsoleText::ConsoleText() {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    promised_ = !queue.closed;
    if (!promised_) return;
    ++queue.promised;
    if (!queue.spare.empty()) {
        bytes_ = std::move(queue.spare.back());
        queue.spare.pop_back();
    }
}

ConsoleText::~ConsoleText() {
    if (!promised_) return;
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    --queue.promised;
    queue.skipped += skipped_;
    queue.reserved -= reserved_;
    if (bytes_.empty() || queue.gone || ConsoleDiscardsEverything()) {
        queue.changed.notify_all();
        return;
    }
    if (!queue.running) {
        guard.unlock();
        try {
            WriteDirectly(QueuedText{std::move(bytes_), std::move(wholeEnds_), false, nullptr, false});
        } catch (const EInOutError& error) {
            // Without a writer thread there is nobody else to tell.
            if (queue.onFailure) queue.onFailure(error, error.ErrorCode() == InOutCode::BrokenPipe);
        }
        return;
    }
    queue.reserved += bytes_.size();
    queue.texts.push_back(QueuedText{std::move(bytes_), std::move(wholeEnds_), false, nullptr, false});
    queue.changed.notify_all();
}

std::size_t ConsoleText::Reserve(std::size_t bytes, ConsoleRoom room) {
    if (!promised_) return 0;
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (!queue.running || queue.gone) {
        reserved_ += bytes;
        queue.reserved += bytes;
        return bytes;
    }
    // An empty queue takes any text, so a text larger than the cap cannot
    // wait for ever.
    auto fits = [&] { return queue.reserved + bytes <= ConsoleQueueBytes || queue.reserved == 0; };
    if (room == ConsoleRoom::Wait) {
        queue.changed.wait(guard, fits);
    } else if (!fits()) {
        bytes = ConsoleQueueBytes > queue.reserved ? ConsoleQueueBytes - queue.reserved : 0;
    }
    reserved_ += bytes;
    queue.reserved += bytes;
    return bytes;
}

void ConsoleText::EndPiece() { wholeEnds_.push_back(bytes_.size()); }

bool CloseConsoleWithin(std::chrono::steady_clock::time_point deadline) {
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.closed = true;
    if (!queue.running) return true;
    // Written: nothing promised, nothing queued, the writer idle. Lines
    // skipped for want of room are not told any more.
    return queue.changed.wait_until(guard, deadline, [&] {
        return queue.gone || (queue.promised == 0 && queue.texts.empty() && !queue.writing);
    });
}

}  // namespace platform
