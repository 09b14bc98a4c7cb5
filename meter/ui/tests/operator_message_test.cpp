// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/message_box.h"

#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "common/line_writer.h"

namespace tessaly::meter {
namespace {

// Where a message goes: the test handler first, then the window's boxes off the signal
// path, else one line on standard error with OK taken (a question too).
TEST(OperatorMessage, ReachesHandlerWindowOrStandardErrorByTheRules) {
    struct Case {
        const char* name;
        bool handler;
        bool window;
        bool signalPath;
        const char* reached; // "handler", "window" or the standard error line
    };
    const Case cases[] = {
        {"headless", false, false, false, "Quit: Sure?\n"},
        {"window", false, true, false, "window"},
        {"window on the signal path", false, true, true, "Quit: Sure?\n"},
        {"headless on the signal path", false, false, true, "Quit: Sure?\n"},
        {"test handler", true, true, false, "handler"},
        {"test handler on the signal path", true, false, true, "handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reached;
        if (c.handler)
            SetMessageHandler([&](const QString&, const QString&, MessageButtons) {
                reached = "handler";
                return MessageAnswer::Cancel;
            });
        if (c.window)
            SetMessagePresenter([&](const QString&, const QString&, MessageButtons) {
                reached = "window";
                return MessageAnswer::Cancel;
            });
        std::optional<SignalPathScope> signalPath;
        if (c.signalPath) signalPath.emplace();
        testing::internal::CaptureStderr();
        const MessageAnswer answer =
            TellOperator(QStringLiteral("Sure?"), QStringLiteral("Quit"), MessageButtons::OkCancel);
        // Standard error is written by a thread of its own: wait for it.
        tessaly::FlushLog(std::chrono::seconds(5));
        const std::string err = testing::internal::GetCapturedStderr();
        SetMessageHandler({});
        SetMessagePresenter({});
        if (reached.empty()) {
            EXPECT_EQ(err, c.reached);
            EXPECT_EQ(answer, MessageAnswer::Ok) << "the default button";
        } else {
            EXPECT_EQ(reached, c.reached);
            EXPECT_EQ(answer, MessageAnswer::Cancel);
            EXPECT_EQ(err, "");
        }
    }
}

TEST(OperatorMessage, AWindowWithoutADisplayWritesItsBoxes) {
    // The tests run on the offscreen platform: nobody could close a box there.
    ASSERT_FALSE(HasDisplay());
    QWidget window;
    UseMessageBoxes(&window);
    testing::internal::CaptureStderr();
    const MessageAnswer answer =
        TellOperator(QStringLiteral("Problem occurred\nnot saved"), {}, MessageButtons::OkCancel);
    tessaly::FlushLog(std::chrono::seconds(5));
    const std::string err = testing::internal::GetCapturedStderr();
    UseMessageBoxes(nullptr);
    EXPECT_EQ(answer, MessageAnswer::Ok);
    // One line with the program's name as caption, so a journal keeps it whole.
    EXPECT_EQ(err, "Tessaly: Problem occurred not saved\n");
}

} // namespace
} // namespace tessaly::meter
