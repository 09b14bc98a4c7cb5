// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/runtime_probe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ndi/unique_fd.h"
#include "platform/ndi/vendor_library.h"

namespace tessaly::ndi {
namespace {

using Verdict = ProbeResult::Verdict;

// The child's report is a few text lines: "path P", "stage NAME" before each call that
// may not return, then one verdict: "usable", "absent WHY" or "rejected WHY".
void Say(int fd, const std::string& line) {
    // The newline marks the line as complete; the parent does not act on a line until it has seen
    // it.
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

// Runs only in the forked child and leaves through _exit on every path, so exit handlers and
// buffered output copied from the parent are not run or written a second time.
[[noreturn]] void TrialInChild(const std::string& candidate, int fd) {
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here with a message instead of in the middle of a
    // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        const std::string why = error ? error : "cannot be loaded";
        // The linker's own words for "there is no such file" (a missing dependency of a
        // library that is there names the dependency instead).
        const bool absent = why.rfind(candidate + ": cannot open shared object file", 0) == 0;
        // For candidate "libx.so", a message starting "libx.so: cannot open shared object file"
        // means absent, while one starting with the name of a dependency means rejected.
        Say(fd, (absent ? "absent " : "rejected ") + why);
        ::_exit(0);
    }
    // Sent before any of the library's API is called, so the parent can recognise a file it has
    // already rejected and end the trial early.
    Say(fd, "path " + LoadedLibraryPath(library, candidate));
    NdiApi api;
    const std::string missing = ResolveVendorApi(library, &api);
    if (!missing.empty()) {
        Say(fd, "rejected lacks " + missing);
        ::_exit(0);
    }
    // A call that crashes or hangs cannot report afterwards, so its name is sent first; the parent
    // blames the last stage it received.
    Say(fd, "stage NDIlib_initialize");
    if (!api.initialize()) {
        Say(fd, api.is_supported_CPU() ? "rejected does not initialise"
                                       : "rejected does not initialise (unsupported CPU)");
        ::_exit(0);
    }
    Say(fd, "stage NDIlib_find_create_v2");
    NdiFindSettings settings;
    settings.show_local_sources = true;
    NdiFinder* finder = api.find_create_v2(&settings);
    if (!finder) {
        Say(fd, "rejected NDIlib_find_create_v2 gives no finder");
        ::_exit(0);
    }
    Say(fd, "stage NDIlib_find_destroy");
    api.find_destroy(finder);
    // Comes after the finder is destroyed, so a library that fails during that call is not
    // reported as usable.
    Say(fd, "usable");
    // No destroy, no exit handlers: the parent has its answer and ends this process.
    ::_exit(0);
}

// Resolves links so that two names of one file compare equal. If that fails, the path is compared
// as given.
std::string Canonical(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

// Callers pass a canonical item, so the entries of rejectedPaths must be canonical too or a repeat
// goes unnoticed.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string SignalName(int signal) {
    // The abbreviation comes without its prefix, so "SEGV" becomes "SIGSEGV"; a signal that has
    // none is shown by number.
    const char* name = ::sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

} // namespace

// Tries the library in a child process, so that a crash or a hang there cannot take this process
// down. The call blocks until a verdict arrives, the child's report ends or the limit passes, and
// the child is killed and reaped before it returns.
ProbeResult ProbeVendorLibrary(const std::string& candidate,
                               const std::vector<std::string>& rejectedPaths,
                               std::chrono::milliseconds limit) {
    ProbeResult result;
    // A path that names nothing needs no child.
    if (candidate.find('/') != std::string::npos) {
        // Only a name with a slash can be checked directly; a bare name is looked up by the
        // dynamic linker, so its real path is known only once the child reports it.
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) {
            result.why = std::strerror(errno);
            return result;
        }
        result.path = candidate;
        if (Contains(rejectedPaths, Canonical(candidate))) {
            result.verdict = Verdict::Repeated;
            return result;
        }
    }
    int fds[2];
    // Close-on-exec keeps a program started by the library from holding the write end open, which
    // would hide the end of the report.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.verdict = Verdict::Rejected;
        result.why = std::string("cannot be tried: ") + std::strerror(errno);
        return result;
    }
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    // Taken before the fork for the check in the child: if the parent dies before the death signal
    // is armed, that signal never comes, but getppid then no longer matches.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        result.verdict = Verdict::Rejected;
        result.why = std::string("cannot be tried: ") + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // Handlers inherited from the parent would run its code inside the child, so the default
        // actions are restored.
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            std::signal(signal, SIG_DFL);
        // What the library prints must not reach a script reading our standard output.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        TrialInChild(candidate, writeEnd.Get());
    }
    // While the parent still held a write end, a dead child would never show up as end of file,
    // and each crash would last until the limit.
    writeEnd.Reset();

    // Reads the report until its verdict, its end or the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string report, stage;
    bool decided = false, ended = false, timedOut = false;
    // Offset of the first byte not yet parsed. After "path /a\nsta" it is 8, and "sta" waits there
    // until the rest of its line arrives.
    size_t parsed = 0;
    while (!decided && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        // Waits in slices of at most a second, which also keeps the value within int; an empty
        // slice goes round and checks the deadline again.
        const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        report.append(buffer, size_t(n));
        for (size_t end; !decided && (end = report.find('\n', parsed)) != std::string::npos;
             parsed = end + 1) {
            const std::string line = report.substr(parsed, end - parsed);
            // A line without a space, such as "usable", is all word and leaves rest empty.
            const auto space = line.find(' ');
            const std::string word = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (word == "path") {
                result.path = rest;
                if (Contains(rejectedPaths, Canonical(rest))) {
                    result.verdict = Verdict::Repeated;
                    decided = true;
                }
            } else if (word == "stage") {
                stage = rest;
            } else if (word == "usable") {
                result.verdict = Verdict::Usable;
                decided = true;
            } else if (word == "absent" || word == "rejected") {
                result.verdict = word == "absent" ? Verdict::Absent : Verdict::Rejected;
                result.why = rest;
                decided = true;
            }
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Collects the killed child so that no zombie remains; an interrupted wait is repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A verdict already received stands, whatever status the killed child ends with.
    if (decided) return result;

    result.verdict = Verdict::Rejected;
    const std::string during = stage.empty() ? "loading" : stage;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // The exit signal is consulted only when the report ended by itself; after a timeout it would
    // merely show the SIGKILL sent above. A five-second limit in the finder stage reads
    // "NDIlib_find_create_v2 did not return within 5 s".
    if (timedOut)
        result.why = (stage.empty() ? "loading did not finish" : stage + " did not return") +
                     " within " + std::to_string(seconds) + " s";
    else if (ended && WIFSIGNALED(status))
        result.why = "crashed in " + during + " (" + SignalName(WTERMSIG(status)) + ")";
    else
        result.why = "ended in " + during + " without an answer";
    return result;
}

} // namespace tessaly::ndi
