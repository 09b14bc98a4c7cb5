// SPDX-License-Identifier: Apache-2.0
// The main of the tests that need Qt's event loop (sockets, processes, timers).
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
