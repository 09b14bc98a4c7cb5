// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ndi/registry.h"

namespace tessaly::ndi {
namespace {

namespace fs = std::filesystem;

// Exercises a registry kept as files in a private folder: a sender publishes an entry and holds a
// lock on it, and a scan lists the well-formed entries whose lock is held. The tests cover the
// life of a record, the text format, and the choice of folder. RegistryTest works in the folder
// the environment selects and empties it before and after, so two runs with the same environment
// must not overlap. The other fixture redirects the environment to a folder of its own.
bool Lists(const std::vector<RegistryEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.fullName == name) return true;
    return false;
}

// ASSERT needs a function returning void, and on failure it leaves only this helper: the calling
// test carries on.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Holds the exclusive lock a live sender holds on its entry.
UniqueFd LockFile(const std::string& path) {
    // The lock belongs to this open file description and lasts until it is closed, so the caller
    // must keep the returned descriptor for as long as the entry should look live.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid()) << path;
    // Descriptors from separate opens conflict even within one process, so a scan run by the same
    // test still finds the file locked. LOCK_NB makes a lock already held a failure rather than a
    // hang.
    EXPECT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0) << path;
    return fd;
}

// Every test starts and ends with an empty registry folder.
struct RegistryTest : ::testing::Test {
    std::string folder = RegistryFolder();
    void SetUp() override {
        // A fatal failure here skips the test body, so no test goes on to build paths from an
        // empty folder name.
        ASSERT_FALSE(folder.empty());
        Empty();
    }
    void TearDown() override { Empty(); }
    void Empty() {
        // With an error code, a folder that cannot be opened gives an empty loop instead of an
        // exception, so cleaning up cannot throw from there.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            fs::remove_all(e.path(), ec);
    }
    size_t EntryFiles() {
        size_t n = 0;
        // No error code here: a missing folder throws and fails the test instead of passing for
        // zero entries.
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().extension() == ".src";
        return n;
    }
};

TEST_F(RegistryTest, RecordIsListedWhileItLives) {
    auto a = RegistryRecord::Publish({"HOST (A)", "127.0.0.1:5001"});
    ASSERT_TRUE(a);
    auto entries = ScanRegistry();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fullName, "HOST (A)");
    EXPECT_EQ(entries[0].address, "127.0.0.1:5001");

    auto b = RegistryRecord::Publish({"HOST (B)", "127.0.0.1:5002"});
    ASSERT_TRUE(b);
    EXPECT_EQ(ScanRegistry().size(), 2u);

    // Taking over another record retires the one held before, file and all.
    *a = std::move(*b);
    // Only the file of A may go; the file of B must survive the change of owner.
    EXPECT_EQ(EntryFiles(), 1u);
    entries = ScanRegistry();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fullName, "HOST (B)");
    b.reset(); // the moved-from record owns nothing
    EXPECT_EQ(ScanRegistry().size(), 1u);

    // Destroying the record removes its file at once, with no scan needed, unlike the killed
    // sender in the next test.
    a.reset();
    EXPECT_TRUE(ScanRegistry().empty());
    EXPECT_EQ(EntryFiles(), 0u);
}

// A killed process runs no destructors, so its file stays behind while the kernel drops its lock.
// The next scan must notice the free lock, leave the entry out and delete the file.
TEST_F(RegistryTest, KilledSenderDisappearsAndItsFileIsRemoved) {
    // The child writes one byte after publishing, so the parent's read doubles as the wait for the
    // entry to exist.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child stays until killed; it must not outlive a parent that fails.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        auto record = RegistryRecord::Publish({"CHILD (tone)", "127.0.0.1:7000"});
        char ok = record ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The loop keeps the record alive and stops the child from returning into the test runner;
        // pause returns whenever a signal handler has run.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // A failed ASSERT returns from the test early; this destructor still kills and collects the
    // child on that path.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return; // kill(-1) would reach every process we may signal
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    char ok = 0;
    ssize_t n = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    // Zero would mean the child died before reporting. The read can see that end of file only
    // because the parent closed its own write end first.
    ASSERT_EQ(n, 1);
    ASSERT_EQ(ok, '1');

    EXPECT_TRUE(Lists(ScanRegistry(), "CHILD (tone)"));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // kill returns before the child is gone. Waiting for it ensures its descriptors are closed and
    // its lock released before the next scan.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Once collected, the process id may be given to another process, so the reaper must not
    // signal it.
    reaper.pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(EntryFiles(), 1u); // nothing ran in the child to remove it

    EXPECT_FALSE(Lists(ScanRegistry(), "CHILD (tone)"));
    EXPECT_EQ(EntryFiles(), 0u);
}

TEST_F(RegistryTest, HostileFilesAreIgnored) {
    auto live = RegistryRecord::Publish({"HOST (live)", "127.0.0.1:5000"});
    ASSERT_TRUE(live);
    // These contents decode properly, so a file holding them can be turned away only for its name,
    // its kind or its missing lock.
    const std::string valid = EncodeRegistryEntry({"HOST (planted)", "127.0.0.1:6666"});
    // Keeps the locks held through the scan below; without them the files would be passed over as
    // stale and their own defects would go untested.
    std::vector<UniqueFd> locks;
    auto locked = [&](const std::string& name, const std::string& text) {
        WriteFile(folder + "/" + name, text);
        locks.push_back(LockFile(folder + "/" + name));
    };
    std::string garbage;
    // 37 is odd, so i * 37 runs through all 256 byte values in every 256 steps, zero bytes
    // included.
    for (int i = 0; i < 1024; ++i)
        garbage += char(i * 37);
    locked("garbage.src", garbage);
    locked("empty.src", "");
    locked("signature.src", "TNDI-REG 2\n127.0.0.1:6666\n14\nHOST (planted)");
    // The name is 14 bytes long, but the length line claims 15.
    locked("length.src", "TNDI-REG 1\n127.0.0.1:6666\n15\nHOST (planted)");
    // Well formed but over the size limit: only the limit keeps it out.
    locked("huge.src", EncodeRegistryEntry({std::string(20000, 'h'), "127.0.0.1:6666"}));
    // In-progress or foreign names are not entries, even with valid contents.
    locked(".hidden.src", valid);
    locked("no-suffix", valid);
    // A link must not be followed, even to a valid live entry.
    const std::string outside = fs::path(folder).parent_path() / "outside.src";
    // The target is valid and locked, so being reached through a link is the only reason left to
    // ignore it.
    WriteFile(outside, valid);
    locks.push_back(LockFile(outside));
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.src").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "/dir.src").c_str(), 0700), 0);
    // Opening a FIFO for reading would block a scan that does not take care.
    ASSERT_EQ(::mkfifo((folder + "/fifo.src").c_str(), 0600), 0);
    // Valid but unlocked: its sender is gone.
    WriteFile(folder + "/stale.src", valid);

    auto entries = ScanRegistry();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fullName, "HOST (live)");
    EXPECT_FALSE(fs::exists(folder + "/stale.src"));
    // A file someone holds locked is theirs; a scan leaves it.
    EXPECT_TRUE(fs::exists(folder + "/garbage.src"));
    EXPECT_TRUE(fs::exists(outside));
    // It lies beside the registry folder, where TearDown does not clean.
    fs::remove(outside);
}

// An entry is a signature line, an address line of at most 64 characters, a length line of at most
// seven digits, and then a name of exactly that many bytes. Most refused rows break one of these
// rules while the rest stays well formed.
TEST(RegistryEntryFormat, Decode) {
    const std::string sig = "TNDI-REG 1\n";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string address, fullName;
    };
    // The length is what allows a newline in a name: 3 covers "a\nb". 9999999 has an acceptable
    // number of digits but exceeds the text that follows.
    const Case cases[] = {
        {"plain", sig + "127.0.0.1:5000\n4\nname", true, "127.0.0.1:5000", "name"},
        {"newline in the name", sig + "h:1\n3\na\nb", true, "h:1", "a\nb"},
        {"seven-digit length", sig + "h:1\n0000004\nname", true, "h:1", "name"},
        {"longest address", sig + std::string(64, 'a') + "\n1\nx", true, std::string(64, 'a'), "x"},
        {"address too long", sig + std::string(65, 'a') + "\n1\nx", false, "", ""},
        {"eight-digit length", sig + "h:1\n00000004\nname", false, "", ""},
        {"empty", "", false, "", ""},
        {"signature only", sig, false, "", ""},
        {"other version", "TNDI-REG 2\nh:1\n4\nname", false, "", ""},
        {"signature without newline", "TNDI-REG 1h:1\n4\nname", false, "", ""},
        {"no address", sig + "\n4\nname", false, "", ""},
        {"no length line", sig + "h:1\nname", false, "", ""},
        {"empty length", sig + "h:1\n\nname", false, "", ""},
        {"length not a number", sig + "h:1\n4x\nname", false, "", ""},
        {"negative length", sig + "h:1\n-4\nname", false, "", ""},
        {"name shorter than its length", sig + "h:1\n5\nname", false, "", ""},
        {"name longer than its length", sig + "h:1\n3\nname", false, "", ""},
        {"length of a huge name", sig + "h:1\n9999999\nname", false, "", ""},
        {"empty name", sig + "h:1\n0\n", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = DecodeRegistryEntry(c.text);
        ASSERT_EQ(e.has_value(), c.ok);
        // Refused rows have no decoded value to compare.
        if (!e) continue;
        EXPECT_EQ(e->address, c.address);
        EXPECT_EQ(e->fullName, c.fullName);
    }
}

// The length must count bytes, not characters: the second name has 12 bytes but nine characters.
// The others try an embedded newline and a long name.
TEST(RegistryEntryFormat, RoundTrip) {
    for (const std::string& name :
         {std::string("HOST (Camera 1)"), std::string("\xC3\x84RGER (\xE2\x99\xAA)"),
          std::string("two\nlines"), std::string(5000, 'n')}) {
        RegistryEntry in{name, "192.168.0.10:49152"};
        auto out = DecodeRegistryEntry(EncodeRegistryEntry(in));
        ASSERT_TRUE(out) << name;
        EXPECT_EQ(out->fullName, in.fullName);
        EXPECT_EQ(out->address, in.address);
    }
}

// Points XDG_RUNTIME_DIR at a folder of the test's making, and back afterwards.
struct RegistryFolderTest : ::testing::Test {
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string runtime;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and it creates the
        // folder with mode 0700.
        std::string tmpl = saved + "/xdg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        runtime = tmpl;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The last fallback lives in the home folder: never the real one.
        ASSERT_EQ(::mkdir((runtime + "/home").c_str(), 0700), 0);
        ::setenv("HOME", (runtime + "/home").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        ::setenv("HOME", savedHome.c_str(), 1);
        std::error_code ec;
        // A test may have changed the mode; the owner needs full access again for the removal to
        // work.
        fs::permissions(runtime, fs::perms::owner_all, ec);
        fs::remove_all(runtime, ec);
    }
};

TEST_F(RegistryFolderTest, PrivateRuntimeFolderIsUsed) {
    EXPECT_EQ(RegistryFolder(), runtime + "/tessaly-ndi");
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat((runtime + "/tessaly-ndi").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryFolderTest, RuntimeFolderOpenToOthersIsNotUsed) {
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    const std::string fallback = "/tmp/tessaly-ndi-" + std::to_string(::getuid());
    const bool existed = fs::exists(fallback);
    std::string got = RegistryFolder();
    // What /tmp already holds depends on the machine, so three results are accepted: no folder,
    // the one in /tmp, or one under the test's home.
    EXPECT_TRUE(got.empty() || got == fallback || got.starts_with(runtime + "/home/.cache/"))
        << got;
    EXPECT_FALSE(fs::exists(runtime + "/tessaly-ndi"));
    // Leave /tmp as it was; rmdir only removes the folder if it is still empty.
    if (!existed) ::rmdir(fallback.c_str());
}

TEST_F(RegistryFolderTest, UnsafeRegistryFolderMeansNoRegistry) {
    const std::string reg = runtime + "/tessaly-ndi";
    const std::string elsewhere = runtime + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // Each case builds its obstacle at the same path, so it has to run inside the loop, after the
    // previous one was removed.
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"readable by others",
         [&] {
             ASSERT_EQ(::mkdir(reg.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(reg.c_str(), 0755), 0);
         }},
        {"writable by the group",
         [&] {
             ASSERT_EQ(::mkdir(reg.c_str(), 0700), 0);
             // mkdir applies the umask and chmod does not: with a umask of 022, asking mkdir for
             // 0720 would leave a private 0700 and test nothing.
             ASSERT_EQ(::chmod(reg.c_str(), 0720), 0);
         }},
        {"a link to a private folder",
         [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), reg.c_str()), 0); }},
        {"a private file",
         [&] {
             WriteFile(reg, "x");
             ASSERT_EQ(::chmod(reg.c_str(), 0600), 0);
         }},
    };
    const std::string valid = EncodeRegistryEntry({"HOST (hidden)", "127.0.0.1:1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // A live-looking entry inside must not be seen through an unsafe folder.
        UniqueFd lock;
        // is_directory follows links, so in the link case the entry lands in `elsewhere`; the
        // plain file case skips this block.
        if (fs::is_directory(reg)) {
            WriteFile(reg + "/x.src", valid);
            lock = LockFile(reg + "/x.src");
        }
        EXPECT_EQ(RegistryFolder(), "");
        EXPECT_TRUE(ScanRegistry().empty());
        EXPECT_FALSE(RegistryRecord::Publish({"HOST (new)", "127.0.0.1:2"}));
        std::error_code ec;
        fs::remove_all(reg, ec); // a link goes, not what it points at
        // Clears the entry written through the link, which removing the link leaves behind.
        fs::remove_all(elsewhere + "/x.src", ec);
    }
}

TEST(RegistryFolderChoice, TakenTemporaryFolderFallsBackToAPrivateOneAtHome) {
    // The process id keeps runs at the same time out of each other's folders.
    const std::string base = fs::temp_directory_path() / ("choice-" + std::to_string(::getpid()));
    const std::string tmp = base + "/tmp", home = base + "/home";
    fs::create_directories(tmp);
    fs::create_directories(home);
    const std::string usual = tmp + "/tessaly-ndi-" + std::to_string(::getuid());

    RegistryFolderChoice free = ChooseRegistryFolder(nullptr, tmp, home.c_str());
    // The first choice also creates the folder, which the change of owner or mode below relies on.
    EXPECT_EQ(free.folder, usual);
    EXPECT_TRUE(free.note.empty() && free.shortNote.empty());

    // Another user made the folder first (or, unprivileged, one open to others).
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    else
        ASSERT_EQ(::chmod(usual.c_str(), 0755), 0);
    RegistryFolderChoice taken = ChooseRegistryFolder("", tmp, home.c_str());
    ASSERT_TRUE(taken.folder.starts_with(home + "/.cache/tessaly-ndi-")) << taken.folder;
    struct stat st {};
    ASSERT_EQ(::lstat(taken.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The note must name the refused folder, so that the user can find it.
    EXPECT_NE(taken.note.find(usual), std::string::npos) << taken.note;
    EXPECT_FALSE(taken.shortNote.empty());

    // The temporary folder is still taken and there is no home to fall back to, so no candidate
    // remains.
    RegistryFolderChoice none = ChooseRegistryFolder(nullptr, tmp, nullptr);
    EXPECT_EQ(none.folder, "");
    EXPECT_EQ(none.shortNote, "no local sources");
    std::error_code ec;
    fs::remove_all(base, ec);
}

} // namespace
} // namespace tessaly::ndi
