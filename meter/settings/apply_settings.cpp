// SPDX-License-Identifier: Apache-2.0
#include "meter/settings/apply_settings.h"

namespace tessaly::meter {

// Brings the running meter in line with a loaded block, field by field. Each difference is stored
// in the live block and, where the field has an effect, passed to the target; equal fields cause
// no setter call. For the ident switch and the two devices the target's answer decides what the
// live block ends up holding, so it can differ from the loaded one afterwards.
void ApplySettingsBlock(const SettingsBlock& loaded, SettingsBlock& live, SettingsTarget& target) {
    if (loaded.timeout != live.timeout) {
        live.timeout = loaded.timeout;
        target.SetTimeoutSec(loaded.timeout);
    }
    if (loaded.okHigh != live.okHigh) {
        live.okHigh = loaded.okHigh;
        target.SetOkHighDb(loaded.okHigh);
    }
    if (loaded.okLow != live.okLow) {
        live.okLow = loaded.okLow;
        target.SetOkLowDb(loaded.okLow);
    }
    // Carries nothing, but is kept so that the next save writes it back.
    if (loaded.reserved38 != live.reserved38) live.reserved38 = loaded.reserved38;
    if (loaded.lowNo != live.lowNo) {
        live.lowNo = loaded.lowNo;
        target.SetLowNoDb(loaded.lowNo);
    }
    if (loaded.identOutputOn != live.identOutputOn) {
        live.identOutputOn = loaded.identOutputOn;
        target.SetIdentOutputOn(live.identOutputOn);
        // Runs only when the switch changes to non-zero; a sender already running is not started
        // twice.
        if (live.identOutputOn != 0 && !target.AlertSenderRunning()) {
            // A sender that fails to start switches the option off again.
            live.identOutputOn = static_cast<uint8_t>(target.StartAlertSender());
            // The setter is called again because the start result replaces the loaded value: a
            // failed start gives the target 1, then 0.
            target.SetIdentOutputOn(live.identOutputOn);
        }
    }
    if (loaded.swap != live.swap) {
        live.swap = loaded.swap;
        target.SetSwapRelayChannels(loaded.swap);
    }
    if (loaded.alertsOnAux != live.alertsOnAux) {
        live.alertsOnAux = loaded.alertsOnAux;
        target.SetAlertsOnAux(loaded.alertsOnAux);
    }
    if (loaded.alertsOnMain != live.alertsOnMain) {
        live.alertsOnMain = loaded.alertsOnMain;
        target.SetAlertsOnMain(loaded.alertsOnMain);
    }
    // Keeps the code the target settled on, not the one loaded. If 4 is loaded and the target
    // falls back to 1, live holds 1, and applying the same block again retries device 4.
    if (loaded.mainDevice != live.mainDevice)
        live.mainDevice = target.RestoreOutputDevice(Output::Main, loaded.mainDevice);
    if (loaded.auxDevice != live.auxDevice)
        live.auxDevice = target.RestoreOutputDevice(Output::Aux, loaded.auxDevice);
    target.UpdateControls();
}

} // namespace tessaly::meter
