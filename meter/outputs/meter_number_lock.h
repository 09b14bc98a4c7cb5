// SPDX-License-Identifier: Apache-2.0
// A meter's number (1 to 8), claimed for the process's life by an exclusive lock on
// meter-N.lock in the user's private runtime folder. The census on the bus answers peers,
// but it cannot keep meters started together from choosing the same number; the lock
// can, and the kernel lets it go however the process ends. No Qt.
#pragma once

#include <memory>
#include <string>

namespace tessaly::meter {

inline constexpr int kMeterNumbers = 8;
// The exit status of a meter that found no number: all eight are taken, or the one
// asked for with --meter is. Service units keep it from restarting the meter in a loop.
inline constexpr int kNoMeterNumberStatus = 4;

class MeterNumberLock {
public:
    // Meter `number` (1 to 8), or null when another process holds it or no private
    // runtime folder can be had.
    static std::unique_ptr<MeterNumberLock> Claim(int number);
    // The lowest free number, trying 1 to 8 in order; null when all are held.
    static std::unique_ptr<MeterNumberLock> ClaimLowest();

    ~MeterNumberLock();
    MeterNumberLock(const MeterNumberLock&) = delete;
    MeterNumberLock& operator=(const MeterNumberLock&) = delete;

    int Number() const { return number_; }

private:
    MeterNumberLock(int fd, int number) : fd_(fd), number_(number) {}
    int fd_;
    int number_;
};

// What a meter says on standard error when it found no number (without a line end).
std::string NoMeterNumberText(int askedFor);

} // namespace tessaly::meter
