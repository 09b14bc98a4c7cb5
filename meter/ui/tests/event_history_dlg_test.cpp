// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_dlg.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

#include "draw/operator_message.h"
#include "meter/monitoring/event_makers.h"

namespace tessaly::meter {
namespace {

// The number also sets the time, one second per step: Event(2, ...) gets 1'767'225'600'000 + 2000
// ms, which the table shows as 00:00:02.000Z.
events::EventRecord Event(uint64_t number, events::EventDraft draft) {
    events::EventRecord r;
    r.number = number;
    r.timeMs = 1'767'225'600'000 + int64_t(number) * 1000; // 2026-01-01T00:00:0N
    r.kind = draft.kind;
    r.fields = std::move(draft.fields);
    return r;
}

TEST(EventHistoryDlgTest, ShowsNewestFirstFollowsNewEventsAndKeepsItsLimit) {
    // Records go in newest first, and the last argument, 3, is the row limit, so there is room for
    // one more event before a row must go.
    EventHistoryDlg dialog({Event(2, events::AlertStateChangedEvent("ok", "no_audio", -70.5, 1500)),
                            Event(1, events::StartEvent("1.0", 3))},
                           nullptr, 3);
    ASSERT_EQ(dialog.Rows(), 2);
    EXPECT_EQ(dialog.Cell(0, 0), QStringLiteral("2026-01-01T00:00:02.000Z"));
    EXPECT_EQ(dialog.Cell(0, 1), QStringLiteral("Alert state changed"));
    // Only the start is compared, which leaves the wording of the level and duration after it
    // free.
    EXPECT_TRUE(dialog.Cell(0, 2).startsWith(QStringLiteral("from=ok to=no_audio")))
        << dialog.Cell(0, 2).toStdString();
    EXPECT_EQ(dialog.Cell(1, 1), QStringLiteral("Start"));

    // Event 3 fills the third row; event 4 then pushes out number 1, the Start event.
    dialog.Add(Event(3, events::RelaySwitchedEvent(1, true)));
    dialog.Add(Event(4, events::ExitEvent()));
    ASSERT_EQ(dialog.Rows(), 3) << "the oldest row goes";
    EXPECT_EQ(dialog.Cell(0, 1), QStringLiteral("Exit"));
    EXPECT_EQ(dialog.Cell(1, 1), QStringLiteral("Relay switched"));
    EXPECT_EQ(dialog.Cell(2, 1), QStringLiteral("Alert state changed"));
    // The CSV holds what the table shows, in its order.
    const std::string csv = dialog.Csv();
    // Searching backwards from position 0 can match only at the very start, so this pins both the
    // header and number 4 as the first data row.
    EXPECT_EQ(csv.rfind("number,time,event,details\r\n4,", 0), 0u) << csv;
    // The leading line break ties each number to the start of a row, so digits in a time or in the
    // details cannot match.
    EXPECT_LT(csv.find("\r\n3,"), csv.find("\r\n2,"));
    EXPECT_EQ(csv.find("\r\n1,"), std::string::npos);
}

TEST(EventHistoryDlgTest, SavesTheCsvOrTellsWhyNot) {
    EventHistoryDlg dialog({Event(1, events::SourceSelectedEvent("Cam, \"A\""))});
    const QString path = QDir::temp().filePath(QStringLiteral("tessaly-history-test.csv"));
    ASSERT_TRUE(dialog.SaveCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so its \r\n line ends are compared unchanged.
    EXPECT_EQ(file.readAll().toStdString(), dialog.Csv());
    file.remove();

    std::vector<std::string> told;
    // The handler holds a reference to the local list, so it must be cleared before the test
    // returns.
    SetMessageHandler([&](const QString& text, const QString&, MessageButtons) {
        told.push_back(text.toStdString());
        return MessageAnswer::Ok;
    });
    EXPECT_FALSE(dialog.SaveCsv(QStringLiteral("/nonexistent-folder/events.csv")));
    SetMessageHandler({});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Cannot save /nonexistent-folder/events.csv"), std::string::npos);

    // Looked at as a user would (TESSALY_SCREENSHOTS names a folder for the picture).
    if (const char* folder = std::getenv("TESSALY_SCREENSHOTS")) {
        dialog.Add(Event(2, events::AlertStateChangedEvent("no_source", "ok", -6, 376)));
        dialog.show();
        dialog.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/event_history.png"));
    }
}

} // namespace
} // namespace tessaly::meter
