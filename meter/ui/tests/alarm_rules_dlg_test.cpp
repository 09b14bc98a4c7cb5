// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/alarm_rules_dlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <vector>

#include "draw/operator_message.h"

namespace tessaly::meter {
namespace {

// Drives the alarm rules dialog through its fields and buttons and compares the rules it hands
// back. The dialog starts from the rules given to it, shows them as text, and parses the text
// again on OK. If one field is refused, a message names it and the rules stay as they were.
// Messages go to a recorder that answers Ok at once, so a refusal does not stop the test on an
// open box. The recorder has to exist before OK is clicked.
class RecordedBoxes {
public:
    RecordedBoxes() {
        SetMessageHandler([this](const QString& text, const QString& caption, MessageButtons) {
            texts.push_back(caption + ": " + text);
            return MessageAnswer::Ok;
        });
    }
    // Removes the handler, which captures this object. The tests declare the recorder before the
    // dialog, so it is destroyed after it.
    ~RecordedBoxes() { SetMessageHandler({}); }
    std::vector<QString> texts;
};

// Every value set here differs from what the Defaults button fills in, so a field that is not
// shown or not reset makes a comparison fail.
AlertRules SomeRules() {
    AlertRules r;
    // Bit 0 stands for channel 1, so bits 2 and 3 are channels 3 and 4.
    r.channels = 0b1100; // 3-4
    r.mode = ChannelMode::Each;
    r.restoreDelayMs = 2500;
    r.highReleaseDb = 3.0f;
    r.noAudioAfterMs = 120'000;
    r.audioHoldMs = 3000;
    return r;
}

TEST(AlarmRulesDlg, ShowsTheRulesAndOkTakesEveryField) {
    RecordedBoxes boxes;
    AlarmRulesDlg dlg(SomeRules());
    EXPECT_EQ(dlg.Field("channels")->text(), "3-4");
    EXPECT_EQ(dlg.ModeList()->currentText(), "each");
    // The rules hold milliseconds and the fields show seconds: 2500 becomes "2.5" and 120000
    // becomes "120".
    EXPECT_EQ(dlg.Field("restore_delay")->text(), "2.5");
    EXPECT_EQ(dlg.Field("no_audio_after")->text(), "120");
    EXPECT_EQ(dlg.Field("audio_hold")->text(), "3");

    // Blanks around the parts are accepted. Channels 1-2 set bits 0 and 1 and channel 5 sets bit
    // 4, which gives 0b10011.
    dlg.Field("channels")->setText(" 1-2, 5 ");
    dlg.Field("audio_hold")->setText("0.5");
    dlg.ModeList()->setCurrentText("loudest");
    dlg.Field("high_release")->setText("1.5 dB");
    dlg.Field("no_audio_after")->setText(""); // back to the timeout field
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
    // Starting from the initial rules also checks the untouched field: restore_delay must come
    // back from "2.5" as 2500.
    AlertRules want = SomeRules();
    want.channels = 0b10011;
    want.mode = ChannelMode::Loudest;
    want.highReleaseDb = 1.5f;
    want.noAudioAfterMs.reset();
    want.audioHoldMs = 500;
    EXPECT_EQ(dlg.Rules(), want);
}

TEST(AlarmRulesDlg, ABadValueIsRefusedAndNothingIsTaken) {
    // Only the start of a message is compared: the caption, the field's key and mostly the refused
    // text. For audio_hold the value 0.2 is refused although 0 and 0.5 are accepted in the other
    // tests, so zero is not simply the low end of one range.
    const struct {
        const char* key;
        const char* text;
        const char* message;
    } cases[] = {
        {"channels", "0-2", "Alarm rules: channels: "},
        {"restore_delay", "301", "Alarm rules: restore_delay: \"301\""},
        {"high_release", "13", "Alarm rules: high_release: \"13\""},
        {"no_audio_after", "0.5", "Alarm rules: no_audio_after: \"0.5\""},
        {"audio_hold", "0.2", "Alarm rules: audio_hold: \"0.2\""},
    };
    for (const auto& c : cases) {
        RecordedBoxes boxes;
        AlarmRulesDlg dlg(SomeRules());
        // The good value 9 must not be taken along with the refusal. In the restore_delay case it
        // is overwritten by the bad 301.
        dlg.Field("restore_delay")->setText("9"); // a good change before the bad one
        dlg.Field(c.key)->setText(c.text);
        dlg.OkButton()->click();
        // This has to be an ASSERT because the next line reads the first element.
        ASSERT_EQ(boxes.texts.size(), 1u) << c.key;
        EXPECT_TRUE(boxes.texts[0].startsWith(c.message)) << boxes.texts[0].toStdString();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.key;
        EXPECT_EQ(dlg.Rules(), SomeRules()) << c.key;
    }
}

TEST(AlarmRulesDlg, DefaultsFillInTheOriginalBehaviour) {
    RecordedBoxes boxes;
    AlarmRulesDlg dlg(SomeRules());
    dlg.DefaultsButton()->click();
    EXPECT_EQ(dlg.Field("channels")->text(), "1-2");
    EXPECT_EQ(dlg.ModeList()->currentText(), "loudest");
    EXPECT_EQ(dlg.Field("restore_delay")->text(), "0");
    EXPECT_EQ(dlg.Field("high_release")->text(), "0");
    EXPECT_EQ(dlg.Field("no_audio_after")->text(), "");
    EXPECT_EQ(dlg.Field("audio_hold")->text(), "0");
    // Nothing changes until OK.
    EXPECT_EQ(dlg.Rules(), SomeRules());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // The filled-in texts have to parse back to a default AlertRules, with the empty
    // no_audio_after giving an unset value again.
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.Rules(), AlertRules{});
}

// The picture's checks sit in the same dialog: each can be switched off, the relay
// chosen, a bad value refused like the others, and Defaults brings back the documented
// values.
TEST(AlarmRulesDlg, ThePictureChecksAreSetSwitchedOffAndRefusedHereToo) {
    RecordedBoxes boxes;
    VideoHealthRules video;
    // An unset time is shown as "off", and typing "off" unsets it again, as freeze_after does
    // below.
    video.blackAfterMs.reset();
    video.relay = 'b';
    AlarmRulesDlg dlg(SomeRules(), video);
    EXPECT_EQ(dlg.VideoField("black_after")->text(), "off");
    EXPECT_EQ(dlg.VideoField("freeze_noise")->text(), "-60dB");
    EXPECT_EQ(dlg.RelayList()->currentText(), "b");

    dlg.VideoField("freeze_after")->setText("off");
    dlg.VideoField("black_after")->setText("3");
    // Three good changes surround this bad one; none of them may reach the rules while it stands.
    dlg.VideoField("video_after")->setText("nah");
    dlg.RelayList()->setCurrentText("a");
    dlg.OkButton()->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].startsWith("Alarm rules: video_after: \"nah\": "))
        << boxes.texts[0].toStdString();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.VideoRules(), video) << "nothing is taken while a field is refused";

    // After a refusal the other texts are still in their fields, so correcting this one is enough
    // for the second OK to take all four changes.
    dlg.VideoField("video_after")->setText("4");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Built from the defaults, so the fields nobody touched, such as freeze_noise, must come back
    // with their default values.
    VideoHealthRules want;
    want.freezeAfterMs.reset();
    want.blackAfterMs = 3000;
    want.videoAfterMs = 4000;
    want.relay = 'a';
    EXPECT_EQ(dlg.VideoRules(), want);
    EXPECT_EQ(dlg.Rules(), SomeRules());

    AlarmRulesDlg again(SomeRules(), want);
    again.DefaultsButton()->click();
    again.OkButton()->click();
    EXPECT_EQ(again.VideoRules(), VideoHealthRules{});
    EXPECT_EQ(again.RelayList()->currentText(), "none");
}

} // namespace
} // namespace tessaly::meter
