// SPDX-License-Identifier: Apache-2.0
// Applying a loaded block, with every call of the target recorded in order.

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/settings/apply_settings.h"

using namespace tessaly::meter;

namespace {

// Runs ApplySettingsBlock over a table of cases and checks both the exact order of calls on the
// target and the live block afterwards. The recording target turns each call into one text line,
// and its answers about the sender and the devices are set per case. The three changes of a case
// build on each other: the first makes the live block, the other two edit copies of it.
class Recorder : public SettingsTarget {
public:
    void SetTimeoutSec(uint32_t v) override { Log("timeout", v); }
    void SetOkHighDb(uint32_t v) override { Log("okHigh", v); }
    void SetOkLowDb(uint32_t v) override { Log("okLow", v); }
    void SetLowNoDb(uint32_t v) override { Log("lowNo", v); }
    void SetIdentOutputOn(uint8_t v) override { Log("ident", v); }
    // The question is logged as well, so the cases pin down that it is asked only when ident is
    // switched on.
    bool AlertSenderRunning() override {
        log.push_back("running?");
        return senderRunning;
    }
    int StartAlertSender() override {
        log.push_back("start sender");
        return startResult;
    }
    void SetSwapRelayChannels(uint8_t v) override { Log("swap", v); }
    void SetAlertsOnAux(uint8_t v) override { Log("alertsAux", v); }
    void SetAlertsOnMain(uint8_t v) override { Log("alertsMain", v); }
    uint8_t RestoreOutputDevice(Output output, uint8_t code) override {
        // Logged before the fallback, so the log shows the requested code: with the device gone, 7
        // is logged and 1 is returned.
        Log(output == Output::Main ? "restore main" : "restore aux", code);
        // Only codes from 2 up depend on deviceExists; 0 and 1 come back unchanged.
        return code >= 2 && !deviceExists ? 1 : code; // a vanished device falls back
    }
    void UpdateControls() override { log.push_back("update controls"); }

    void Log(const char* what, uint32_t v) {
        std::string line = what;
        line += ' ';
        line += std::to_string(v);
        log.push_back(line);
    }

    std::vector<std::string> log;
    bool senderRunning = false;
    // With 0 the start counts as failed, and the test then expects ident to be set back to 0.
    int startResult = 1;
    bool deviceExists = true;
};

using Change = std::function<void(SettingsBlock&)>;

TEST(ApplySettingsBlock, AppliesOnlyDifferingFieldsInOrder) {
    // This machine's hardware, which a file never changes.
    SettingsBlock hardware;
    // Both values differ from those put into the loaded block below (0 and 9), so copying either
    // by mistake would show in the final comparison.
    hardware.relayFound = 1;
    hardware.deviceCount = 2;

    struct Case {
        const char* name;
        Change before;   // the live block before, from the defaults
        Change loaded;   // the loaded block, from the live block's values
        Change expected; // the live block afterwards, from its values before
        std::vector<std::string> log;
        bool senderRunning = false;
        int startResult = 1;
        bool deviceExists = true;
    };
    const Change none = [](SettingsBlock&) {};
    const Case cases[] = {
        {"nothing differs", none, none, none, {"update controls"}},
        {"every field",
         none,
         [](SettingsBlock& s) {
             // Every value here differs from the live one, so each setter must be called once. The
             // second "ident 1" in the log follows the successful start of the sender, and
             // reserved38 changes the block without any call.
             s.timeout = 4, s.okHigh = 100, s.okLow = 20, s.reserved38 = 0x77, s.lowNo = 50;
             s.identOutputOn = 1, s.swap = 1, s.alertsOnAux = 0, s.alertsOnMain = 0;
             s.mainDevice = 3, s.auxDevice = 1;
         },
         [](SettingsBlock& s) {
             s.timeout = 4, s.okHigh = 100, s.okLow = 20, s.reserved38 = 0x77, s.lowNo = 50;
             s.identOutputOn = 1, s.swap = 1, s.alertsOnAux = 0, s.alertsOnMain = 0;
             s.mainDevice = 3, s.auxDevice = 1;
         },
         {"timeout 4", "okHigh 100", "okLow 20", "lowNo 50", "ident 1", "running?", "start sender",
          "ident 1", "swap 1", "alertsAux 0", "alertsMain 0", "restore main 3", "restore aux 1",
          "update controls"}},
        {"reserved byte is stored only",
         none,
         [](SettingsBlock& s) { s.reserved38 = 9; },
         [](SettingsBlock& s) { s.reserved38 = 9; },
         {"update controls"}},
        {"sender already running",
         none,
         [](SettingsBlock& s) { s.identOutputOn = 1; },
         [](SettingsBlock& s) { s.identOutputOn = 1; },
         {"ident 1", "running?", "update controls"},
         true},
        {"sender fails to start",
         none,
         [](SettingsBlock& s) { s.identOutputOn = 1; },
         none,
         {"ident 1", "running?", "start sender", "ident 0", "update controls"},
         false,
         0},
        {"ident switched off does not stop or start",
         [](SettingsBlock& s) { s.identOutputOn = 1; },
         [](SettingsBlock& s) { s.identOutputOn = 0; },
         [](SettingsBlock& s) { s.identOutputOn = 0; },
         {"ident 0", "update controls"}},
        {"vanished device falls back to the default",
         none,
         [](SettingsBlock& s) { s.mainDevice = 7, s.auxDevice = 5; },
         [](SettingsBlock& s) { s.mainDevice = 1, s.auxDevice = 1; },
         {"restore main 7", "restore aux 5", "update controls"},
         false,
         1,
         false},
        {"only a differing device code is restored",
         [](SettingsBlock& s) { s.mainDevice = 4; },
         [](SettingsBlock& s) { s.mainDevice = 4, s.auxDevice = 2; },
         [](SettingsBlock& s) { s.auxDevice = 2; },
         {"restore aux 2", "update controls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsBlock live = hardware;
        c.before(live);
        // Copied after the case's first change, so a case has to name only the fields in which the
        // file differs from the live block.
        SettingsBlock loaded = live;
        c.loaded(loaded);
        // A file from another machine: no relay, channels swapped, other device count.
        loaded.relayFound = 0;
        // The channels arrive swapped against the live block's 1 and 2; the expected block keeps
        // the live order.
        loaded.relayChannelA = 2;
        loaded.relayChannelB = 1;
        loaded.deviceCount = 9;
        // This copy must be taken before ApplySettingsBlock runs, because the call changes live in
        // place.
        SettingsBlock expected = live;
        c.expected(expected);

        Recorder target;
        target.senderRunning = c.senderRunning;
        target.startResult = c.startResult;
        target.deviceExists = c.deviceExists;
        ApplySettingsBlock(loaded, live, target);
        // Comparing the whole list catches extra, missing and reordered calls alike; "update
        // controls" comes last even when nothing differs.
        EXPECT_EQ(target.log, c.log);
        EXPECT_EQ(live, expected);
    }
}

} // namespace
