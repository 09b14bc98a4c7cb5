// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/meter_number_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bus/bus.h"

namespace tessaly::meter {

std::unique_ptr<MeterNumberLock> MeterNumberLock::Claim(int number) {
    if (number < 1 || number > kMeterNumbers) return nullptr;
    const std::string folder = bus::PrivateRuntimeFolder("tessaly");
    if (folder.empty()) return nullptr;
    const std::string path = folder + "/meter-" + std::to_string(number) + ".lock";
    // The file only carries the lock: it is never removed, so that two processes can
    // never hold locks on two different files of one name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // flock belongs to the open file, so two claims in one process exclude each other too.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<MeterNumberLock>(new MeterNumberLock(fd, number));
}

std::unique_ptr<MeterNumberLock> MeterNumberLock::ClaimLowest() {
    for (int n = 1; n <= kMeterNumbers; ++n)
        if (auto lock = Claim(n)) return lock;
    return nullptr;
}

MeterNumberLock::~MeterNumberLock() {
    ::close(fd_);
}

std::string NoMeterNumberText(int askedFor) {
    const std::string ending =
        ": this meter ends (status " + std::to_string(kNoMeterNumberStatus) + ")";
    if (askedFor > 0)
        return "tessaly: meter " + std::to_string(askedFor) + " is in use by another meter" +
               ending;
    return "tessaly: all 8 meter numbers are in use" + ending;
}

} // namespace tessaly::meter
