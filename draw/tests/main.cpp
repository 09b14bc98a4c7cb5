// SPDX-License-Identifier: Apache-2.0
// Text rendering needs fonts and so a QGuiApplication; without a display it uses the
// offscreen platform, also when CTest lists the tests at build time.
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
