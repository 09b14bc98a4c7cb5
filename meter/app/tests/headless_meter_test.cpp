// SPDX-License-Identifier: Apache-2.0
// A meter without a window in a process that has no QApplication: it watches a source,
// measures and alarms, and no widget is ever made.

#include <QApplication>
#include <QGuiApplication>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "common/bus_messages.h"
#include "draw/operator_message.h"
#include "meter/app/meter.h"
#include "meter/app/tests/meter_test_support.h"
#include "meter/model/state_texts.h"
#include "platform/bus/bus.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"
#include "tests/support/qt_wait.h"

using namespace tessaly::meter;
using namespace std::chrono_literals;

namespace {

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    return tessaly::test::WaitUntilPumping(cond, limit);
}

// 32 x 18 pictures and a -2 dBu peak every 20 ms from its own thread.
using TestSource = tessaly::meter::testing::SwitchableSource;

TEST(HeadlessMeter, WatchesAndAlarmsWithoutAnyWidget) {
    // The application is a QGuiApplication: a widget could not even be made here.
    ASSERT_EQ(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    std::vector<QString> told;
    SetMessageHandler([&](const QString& text, const QString&, MessageButtons) {
        told.push_back(text);
        return MessageAnswer::Ok;
    });
    TestSource source("headless studio");
    // A display on the bus: what the meter announces of its state.
    auto display = tessaly::bus::BusEndpoint::Open();
    ASSERT_TRUE(display);
    std::vector<int64_t> announced;
    auto collect = [&] {
        while (auto m = display->Receive())
            if (m->name == tessaly::kStatusMessageName && m->w == tessaly::kBusResponse)
                announced.push_back(m->l);
    };
    {
        MeterOptions options;
        options.sourceText = QStringLiteral("headless stud");
        options.censusId = 5001;
        Meter meter(options);
        ASSERT_TRUE(meter.Start());
        ASSERT_TRUE(WaitUntil([&] { return meter.State().source.receiving; }));
        EXPECT_EQ(AudioStatusText(meter.State().source), "2 Ch - 48.0 KHz");
        EXPECT_EQ(meter.State().source.picture, ConnectionPicture::AudioVideo);
        // The level tick reads the held peak and the machine calls the audio OK.
        ASSERT_TRUE(
            WaitUntil([&] { return meter.State().alarm.code == tessaly::AlertState::AudioOk; }));
        EXPECT_EQ(ReadoutText(meter.State().levels.peakDbu), "-2.0 dBu");
        EXPECT_EQ(meter.State().alarm.shown, tessaly::AlertState::AudioOk);

        // Ending on a signal while the source is OK, the meter tells the bus that nothing
        // is watched any more.
        ASSERT_TRUE(WaitUntil([&] { return meter.State().run.settingsLoaded; })) << "numbered";
        collect();
        ASSERT_FALSE(announced.empty()) << "announced once numbered";
        announced.clear();
        meter.Shutdown();
        EXPECT_TRUE(meter.State().run.exiting);
        ASSERT_TRUE(WaitUntil([&] {
            collect();
            return !announced.empty();
        }));
        EXPECT_EQ(announced.back(), 0);
    }
    SetMessageHandler({});
    EXPECT_TRUE(QApplication::allWidgets().isEmpty());
}

TEST(HeadlessMeter, ExitWhileConnectedAsksToDisconnectFirst) {
    std::vector<QString> told;
    SetMessageHandler([&](const QString& text, const QString&, MessageButtons) {
        told.push_back(text);
        return MessageAnswer::Ok;
    });
    TestSource source("headless exit");
    {
        MeterOptions options;
        options.sourceText = QStringLiteral("headless exit");
        options.censusId = 5002;
        Meter meter(options);
        ASSERT_TRUE(meter.Start());
        ASSERT_TRUE(WaitUntil([&] { return meter.State().source.receiving; }));
        // OK disconnects.
        meter.ConfirmExit();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "You must disconnect the NDI Source first");
        ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
        EXPECT_EQ(SourceStatusText(meter.State().source), "No NDI source connected");
        EXPECT_TRUE(QApplication::allWidgets().isEmpty());
    }
    SetMessageHandler({});
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = tessaly::ndi::test::UsePrivateRuntimeFolder();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
