// The receiver's entry: start-up in its fixed order, then the main loop,
// which never ends; the process ends through the stop or from outside.

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "console/ConsoleQueue.h"
#include "logfile/DateInName.h"
#include "logfile/LogFile.h"
#include "logfile/LogFileName.h"
#include "platform/ControlEvents.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/Threads.h"
#include "program/Banner.h"
#include "program/CommandLine.h"
#include "program/ConsoleFailure.h"
#include "program/DateTimeText.h"
#include "program/Ending.h"
#include "program/ProgramState.h"
#include "reception/LineReader.h"
#include "reception/Main.h"
#include "reception/SenderAddresses.h"
#include "shell/qdSysLog32Exit.h"
#include "shell/qdSysUtils.h"

// -TCP: the TCP listener is used instead of the UDP listener.
bool UseTCP = false;

namespace {

// The error report names it as the place where an error arose.
int startUpStep = 0;

// From the start message on a console failure is the running receiver's
// to tell (the start-up's own writes report theirs).
std::atomic<bool> running{false};

// The file is the record: with it the receiver goes on without a console;
// without it, a console gone for good (a pipe whose reader has closed)
// leaves nothing to run for.
void TellConsoleFailure(const EInOutError& error, bool goneForGood) {
    ReportConsoleFailure(error);
    static std::atomic<bool> stopAsked{false};
    if (goneForGood && !LogToFile && !stopAsked.exchange(true)) CTRLHaendler();
}

// On the console's writer thread, which tells of a console gone for good
// only once: a listener's first group can meet it before `running` is set,
// and then the start-up's end tells it.
void ConsoleFailed(const EInOutError& error, bool goneForGood) {
    if (running) TellConsoleFailure(error, goneForGood);
}

void WriteUsage() {
    console::WriteConsoleLine("  Parameterliste:");
    console::WriteConsoleLine("");
    console::WriteConsoleLine("      -p   = Port  (z.B.: qdSysLog32 -p 514)");
    console::WriteConsoleLine("      -d   = Datum und Uhrzeit des lokalen Rechners anzeigen.");
    console::WriteConsoleLine("      -f   = Angabe einer Protokolldatei. (z.B. -f c:\\log.txt)");
    console::WriteConsoleLine("      -i   = Ausgabe weiterer Systeminformationen.");
    console::WriteConsoleLine("      -TCP = Protokoll TCP (default=UDP).");
    console::WriteConsoleLine("");
}

// A listener's group may hold the file, and the console may be stalled:
// both take what is left of one budget. A `cause` that the report's own
// text cannot show follows on standard error.
[[noreturn]] void ReportErrorAndExit(const char* kind, const std::string& message, const std::string& cause = {}) {
    char location[16];
    std::snprintf(location, sizeof location, "%08X", static_cast<unsigned>(startUpStep));
    std::string report = std::string("Exception ") + kind + " in Modul " +
                         ParamStr(0).substr(DirectoryPart(ParamStr(0)).size()) + " bei " + location + ".\n" + message;
    if (!message.empty() && message.back() != '.') report += '.';
    report += "\r\n";
    const auto deadline = std::chrono::steady_clock::now() + StopBudget;
    (void)EndAtTheLatest(1, deadline);
    // The file first: it is the record, and a stalled console would take
    // the whole budget.
    if (LogToFile) {
        try {
            FCloseLogFile(deadline);
        } catch (const Exception&) {
            // No room for the trailer: the report is still made.
        }
    }
    WriteLastWords(report, deadline);
    if (!cause.empty()) console::WriteErrorText(cause + "\r\n");
    EndAfterOutputs(1, deadline);
}

// A message whose lines ("Socket Error #13", CR LF, its description) become
// one line, parted by ": ".
std::string OneLine(std::string message) {
    for (std::size_t end; (end = message.find("\r\n")) != std::string::npos;) message.replace(end, 2, ": ");
    return message;
}

void StartUp() {
    startUpStep = 2;
    StartTime = Now();

    startUpStep = 3;
    console::WriteConsoleLine("");
    console::WriteConsoleLine(BannerVersionLine());
    console::WriteConsoleLine(BannerNoticeLine());
    console::WriteConsoleLine(BannerStartLine());
    console::WriteConsoleLine("");

    startUpStep = 4;
    DataModule1.store(new TDataModule1());  // lives until the process ends
    TDataModule1& module = *DataModule1.load();

    startUpStep = 5;
    if (CmdLineSwitchIndex("?", SwitchChars, true) != -1) {
        WriteUsage();
        platform::EndProcess(99);
    }

    startUpStep = 6;
    if (CmdLineSwitchIndex("i", SwitchChars, true) != -1) ShowSysInfo = true;

    startUpStep = 7;
    UseTCP = CmdLineSwitchIndex("TCP", SwitchChars, true) != -1;

    startUpStep = 8;
    std::int32_t& port = UseTCP ? module.WinshoeListener1.Port : module.WinshoeUDPListener1.Port;
    std::int32_t portSwitch = CmdLineSwitchIndex("p", SwitchChars, true);
    if (portSwitch != -1) port = StrToInt(ParamStr(portSwitch + 1));

    startUpStep = 9;
    if (CmdLineSwitchIndex("d", SwitchChars, true) != -1) ShowDateTime = true;

    startUpStep = 10;
    std::int32_t fileSwitch = CmdLineSwitchIndex("f", SwitchChars, true);
    if (fileSwitch != -1) {
        LogToFile = true;
        LogBaseName = ParamStr(fileSwitch + 1);
        FOpenLogFile(FCheckLogName(LogBaseName));
    }

    // The switches added later take the steps after the last one, so that
    // the numbers the error report has always shown keep their meaning.
    startUpStep = 14;
    std::int32_t framingSwitch = CmdLineSwitchIndex("framing", SwitchChars, true);
    if (UseTCP && framingSwitch != -1) {
        std::string name = ParamStr(framingSwitch + 1);
        if (!FramingByName(name, module.WinshoeListener1.LineFraming)) {
            throw EConvertError("'" + name + "' ist keine gültige Rahmung (crlf, lf, nul, octet oder auto).");
        }
    }

    startUpStep = 15;
    std::int32_t bindSwitch = CmdLineSwitchIndex("bind", SwitchChars, true);
    if (bindSwitch != -1) {
        std::string address = ParamStr(bindSwitch + 1);
        platform::ListenAddress on;
        on.any = false;
        if (!ParseAddress(address, on.bytes)) throw EConvertError("'" + address + "' ist keine gültige IP-Adresse.");
        module.WinshoeUDPListener1.BindAddress = on;
        module.WinshoeListener1.BindAddress = on;
    }

    startUpStep = 16;
    std::int32_t allowSwitch = CmdLineSwitchIndex("allow", SwitchChars, true);
    if (allowSwitch != -1) {
        // Read by the listeners' threads to the end of the process.
        const AllowedSenders* allowed = new AllowedSenders(AllowedSenders::Parse(ParamStr(allowSwitch + 1)));
        module.WinshoeUDPListener1.Allowed = allowed;
        module.WinshoeListener1.Allowed = allowed;
    }

    startUpStep = 11;
    // From here on messages may come: the console gets its own writer, so
    // that no listener ever waits for it.
    console::OnConsoleFailure(ConsoleFailed);
    console::StartConsoleWriter();
    auto activate = [](auto& listener) {
        listener.SetActive(true);
        return listener.Active();
    };
    bool active = false;
    std::string cause;  // the activation's own message, for standard error
    // A port beyond 16 bits would bind some other port than the one typed.
    if (port >= 0 && port <= 65535) {
        try {
            active = UseTCP ? activate(module.WinshoeListener1) : activate(module.WinshoeUDPListener1);
        } catch (const std::exception& error) {
            cause = error.what();
        }
    }

    startUpStep = 12;
    if (!active) {
        const auto deadline = std::chrono::steady_clock::now() + StopBudget;
        (void)EndAtTheLatest(99, deadline);
        WriteLastWords("Quendal SysLogServer konnte nicht gestartet werden!\r\n", deadline);
        if (!cause.empty()) console::WriteErrorText(OneLine(cause) + "\r\n");
        EndAfterOutputs(99, deadline);
    }

    startUpStep = 13;
    console::WriteConsoleLine("  >>Quendal SysLogServer an Port " + std::to_string(port) +
                               (UseTCP ? "(TCP) gestartet!" : "(UDP) gestartet!"));
    console::WriteConsoleLine("");
    running = true;
    if (console::ConsoleGoneForGood()) TellConsoleFailure(EInOutError(InOutCode::BrokenPipe), true);
}

[[noreturn]] void MainLoop() {
    for (;;) {
        platform::ProcessPendingEvents();
        // Every pending event ends the pause at once, so a longer pause
        // delays nothing and lets an idle receiver wake once a second.
        platform::WaitForPendingEvents(std::chrono::seconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything deeper than main: making a thread alone takes more
    // than a stack limit of 16 KiB allows.
    platform::RaiseMainThreadStack();
    // Before any other thread exists. A failure is reported with the
    // start-up's, once the report can name the program.
    std::exception_ptr noControlEvents;
    try {
        platform::RegisterControlEventHandler(CTRLHaendler);
    } catch (const std::exception&) {
        noControlEvents = std::current_exception();
    }

    platform::GuardStandardHandles();
    platform::RaiseOpenFileLimit();
    platform::GiveFreedMemoryBack();
    platform::MakeFailedWritesErrors();
    platform::LoadUserLocale();
    LoadRegionalSettings();
    WatchRegionalSettings();
    SetCommandLine(platform::ProgramFilePath(), platform::CommandLineArguments(argc, argv));

    try {
        if (noControlEvents) std::rethrow_exception(noControlEvents);
        StartUp();
    } catch (const EInOutError& error) {
        // "Ungültiger Dateiname." alone leaves the operator to guess that the
        // locale's date made directories of the name.
        bool named = startUpStep == 10 && error.ErrorCode() == InOutCode::PathNotFound;
        ReportErrorAndExit(error.KindName(), error.what(), named ? DateInNameCauseNow(LogBaseName) : std::string());
    } catch (const Exception& error) {
        ReportErrorAndExit(error.KindName(), error.what());
    } catch (const std::bad_alloc&) {
        ReportErrorAndExit("EOutOfMemory", "Zu wenig Arbeitsspeicher");
    } catch (const std::exception& error) {
        ReportErrorAndExit("Exception", error.what());
    }
    MainLoop();
}
