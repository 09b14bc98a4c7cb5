// The alert state machine: once per level tick it classifies the source as missing,
// silent, too quiet, fine or too loud, and on every change shows the state's picture,
// switches the relay channels and broadcasts the state, in the order each transition
// gives. Effects go through AlertEffects, so tests can record them in order.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/alert_state.h"

namespace tessaly::meter {

class AlertEffects {
public:
    virtual ~AlertEffects() = default;
    virtual void ShowStatePicture(AlertState state) = 0;
    virtual void SwitchRelay(int channel, bool on) = 0;
    // Called after the new state is stored.
    virtual void BroadcastAlertState() = 0;
    // Entering MissingAudioBright starts the tone burst (the tone step becomes 6).
    virtual void StartToneBurst() = 0;
    // The meter bar's activity: true if either value is set.
    virtual bool MeterActive() = 0;
    // Clears the meter bar's activity values and both held peaks.
    virtual void ClearMeterActivityAndHeldPeaks() = 0;
};

struct Thresholds {
    uint32_t okHighDb = 12;
    uint32_t okLowDb = 15;
    uint32_t lowNoDb = 36;
    uint32_t timeoutSec = 1;
};

class AlertMachine {
public:
    explicit AlertMachine(AlertEffects& effects) : effects_(effects) {}

    // The alert part of one tick. framesSinceTick is what the capture thread counted
    // (the caller clears it when it is not 0).
    void Tick(uint32_t framesSinceTick, bool receiving, float alertLevel);
    void EvaluateAlertLevel(float x);

    // Also read by the alert sender's thread.
    std::atomic<AlertState> m_alertState{AlertState::NoSource};
    uint32_t m_lowCountdown = 15;
    uint32_t m_missingCountdown = 20;
    int m_flashPhase = 0;
    uint32_t m_silentTicks = 0;
    Thresholds m_thresholds;
    int m_relayFound = 0;
    int m_relayChannelA = 1;
    int m_relayChannelB = 2;

private:
    void Enter(AlertState state);
    void Relay(int channel, bool on);
    uint32_t MissingTicks() const { return m_thresholds.timeoutSec * 25 / 7; }

    AlertEffects& effects_;
};

} // namespace tessaly::meter
