// The protocol file end to end: the start-up's trace lines, the header with
// the arguments, the message lines, the trailer at the stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ClientSockets.h"
#include "tests/e2e/Receiver.h"

namespace e2e {
namespace {

using platform::testing::UdpSender;

TEST(ProtocolFile, HeaderLinesAndTrailerWithTraceLines) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    const std::string baseName = directory / "logs/nested/sys*";
    const std::vector<std::string> arguments = {"-i", "-p", "0", "-f", baseName};
    const std::string today = GermanDate(Clock::now());
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // The "*" is today's date without its points, and ".LOG" is added.
    std::string date = today;
    std::erase(date, '.');
    const std::string logName = directory / ("logs/nested/sys" + date + ".LOG");
    const std::string nameTrace = "  >>FCheckLogName.Result:" + logName + "\r\n";

    std::string output = receiver.Output();
    std::size_t bannerEnd = 0;
    std::string notice, startLine;
    ASSERT_TRUE(BannerAt(output, GermanStampsBetween(receiver.StartedAt() - 1s, Clock::now(), " um "), &bannerEnd,
                         &notice, &startLine));
    // The name computed once by the start-up, the open, then once more for
    // each of the 9 + n header lines.
    std::string startUp = nameTrace + "  >>FOpenLogFile.LogFileName:" + logName + "\r\n";
    for (std::size_t line = 0; line < 9 + arguments.size(); ++line) startUp += nameTrace;
    startUp += "  >>Quendal SysLogServer an Port " + std::to_string(port) + "(UDP) gestartet!\r\n\r\n";
    EXPECT_TRUE(SameBytes(output.substr(bannerEnd), startUp));

    UdpSender sender(port);
    std::vector<std::string> texts = {"erste Meldung", std::string("zweite\0Meldung\xe4", 15)};
    std::string messages;
    for (const auto& text : texts) {
        sender.Send(text);
        messages += MessageLine(sender.LocalPort(), text) + nameTrace;
        ASSERT_TRUE(receiver.WaitForMessageBytes(messages.size()));
    }
    // A burst, taken and written in groups: still each message line with
    // its own trace line right after it.
    for (int n = 0; n < 40; ++n) {
        texts.push_back("Schub " + std::to_string(n));
        sender.Send(texts.back());
        messages += MessageLine(sender.LocalPort(), texts.back()) + nameTrace;
    }
    ASSERT_TRUE(receiver.WaitForMessageBytes(messages.size()));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), messages +
                                                   "  >>CTRLHaendler.FCloseLogFile\r\n"
                                                   "  >>CTRLHaendler.ListenerDisconnect\r\n"));

    std::string expected = "\r\n\r\n  >>SysLog Server, Version 1.0.0.0\r\n" + notice + "\r\n" + startLine +
                           "\r\n\r\n  >>Parameterliste:\r\n  >>" + ProgramPath() + "\r\n";
    for (const auto& argument : arguments) expected += "  >>" + argument + "\r\n";
    expected += "\r\n";
    for (const auto& text : texts) expected += MessageLine(sender.LocalPort(), text);
    expected += "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n";
    EXPECT_TRUE(SameBytes(ReadFile(logName), expected));
}

// A console whose reader has gone away takes no more lines; the protocol
// file still gets every one, and the stop still ends it with its trailer.
TEST(ProtocolFile, KeepsEveryLineWhenTheConsolePipeBreaks) {
    TempDir directory;
    const std::string logName = directory / "broken.log";
    Receiver receiver({"-p", "0", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    receiver.Process().CloseOutputReader();

    UdpSender sender(port);
    std::string lines;
    for (int i = 1; i <= 3; ++i) {
        std::string text = "Meldung " + std::to_string(i);
        sender.Send(text);
        lines += MessageLine(sender.LocalPort(), text);
    }
    ASSERT_TRUE(WaitForFileText(logName, lines));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::string content = ReadFile(logName);
    EXPECT_TRUE(SameBytes(content.substr(content.find("<<")), lines + "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n"));
}

}  // namespace
}  // namespace e2e
