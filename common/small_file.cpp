// SPDX-License-Identifier: Apache-2.0
#include "common/small_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

// Reads a whole file into memory under a byte limit. The type and size checks use the open
// descriptor, not the path, so they apply to the very file that is read. Every failure after
// opening clears the partial text, so an error never comes with content.
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    SmallFile file;
    auto fail = [&](std::string why) {
        file.error = std::move(why);
        file.text.clear();
        return file;
    };
    // Non-blocking, so that a FIFO put in its place cannot hang the program at start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            file.missing = true;
            return file;
        }
        return fail(std::strerror(errno));
    }
    // Closes the descriptor on every return below, early failures included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::string tooLarge = "larger than " + SizeText(maxBytes) + ", not read";
    if (st.st_size < 0 || std::size_t(st.st_size) > maxBytes) return fail(tooLarge);
    // Read up to one byte past the limit: a file that grew since fstat is refused too.
    file.text.resize(std::size_t(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // The buffer must have room before each read, since a read of zero bytes would look like
        // the end of the file. With a limit of 100 and a size of 60 it starts at 61 and grows to
        // 101; filling all 101 means the file is too large.
        if (got == file.text.size()) {
            if (file.text.size() > maxBytes) return fail(tooLarge);
            file.text.resize(std::min(maxBytes + 1, file.text.size() * 2));
        }
        const ssize_t n = ::read(fd, file.text.data() + got, file.text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        got += std::size_t(n);
    }
    file.text.resize(got);
    return file;
}

} // namespace tessaly
