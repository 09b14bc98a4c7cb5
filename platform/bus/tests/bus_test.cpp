// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/bus_messages.h"
#include "platform/bus/bus.h"

namespace tessaly::bus {
namespace {

namespace fs = std::filesystem;

// Each test gets its own XDG_RUNTIME_DIR, so endpoints of other tests or programs never
// show up in its folder.
struct BusTest : ::testing::Test {
    // Stays nullopt when the variable was not set at all, so TearDown() can tell that apart from
    // an empty value and unset it again.
    std::optional<std::string> saved;
    std::string runtime;
    std::string folder;

    void SetUp() override {
        if (const char* x = std::getenv("XDG_RUNTIME_DIR")) saved = x;
        // mkdtemp() overwrites the six X characters in place, so it needs a writable string. It
        // makes the folder with mode 0700, which IsPrivateFolder() insists on; with a wider mode
        // BusFolder() would turn to /tmp instead.
        std::string tmpl = "/tmp/bus-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        runtime = tmpl;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Just the expected name: nothing is created here. The folder appears when BusFolder() or
        // Open() first runs, which leaves UnsafeBusFolderIsRefused free to put something else in
        // its place.
        folder = runtime + "/tessaly-bus";
    }
    void TearDown() override {
        if (saved)
            ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        // Sets the mode back to 0700 after a test that changed it. Both calls report through ec,
        // so a failed cleanup doesn't throw out of TearDown().
        fs::permissions(runtime, fs::perms::owner_all, ec);
        fs::remove_all(runtime, ec);
    }

    std::unique_ptr<BusEndpoint> OpenEndpoint() {
        auto e = BusEndpoint::Open();
        EXPECT_NE(e, nullptr);
        return e;
    }

    // Needs the bus folder to exist, because this directory_iterator constructor throws otherwise.
    // The hidden .tmp names that Open() binds first have another extension and are not counted.
    size_t SocketFiles() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().extension() == ".sock";
        return n;
    }
};

// Waits (bounded) for the endpoint's descriptor to become readable, then reads.
std::optional<BusMessage> Await(BusEndpoint& e) {
    // One wake-up leads to one Receive(), so a test that expects junk to be skipped must queue the
    // good datagram before it calls this. A timeout or an interrupted poll() also gives nullopt.
    pollfd p{e.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    return e.Receive();
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most all but the last byte of sun_path; the zeroed struct then supplies the
    // terminator.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    return a;
}

// An unbound sender that writes raw bytes to a socket path.
struct RawSender {
    // Sends no credentials of its own. The kernel adds them because the receiving endpoint has set
    // SO_PASSCRED, so these datagrams pass the user check and reach the decoder.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~RawSender() { ::close(fd); }
    // A failed ASSERT_EQ returns from Send() alone; the calling test carries on, with the failure
    // recorded.
    void Send(const std::string& path, const std::string& bytes) {
        sockaddr_un a = AddressOf(path);
        ASSERT_EQ(
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            ssize_t(bytes.size()))
            << std::strerror(errno);
    }
};

// A socket file whose owner closed without removing it, as after a crash.
void MakeDeadSocket(const std::string& path) {
    // Closing a bound Unix socket leaves its file behind. A later sendto() to it fails with
    // ECONNREFUSED, which is what Post() takes as the sign of a dead owner.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a = AddressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(BusTest, PostReachesEveryEndpointIncludingThePoster) {
    std::vector<std::unique_ptr<BusEndpoint>> endpoints;
    for (int i = 0; i < 3; ++i)
        endpoints.push_back(OpenEndpoint());
    ASSERT_EQ(SocketFiles(), 3u);
    // The last two entries sit on the limits of the format: the longest name with both int64
    // extremes, then the first and last printable characters with -1, whose eight bytes are all
    // 0xFF.
    const BusMessage posts[] = {
        {std::string(kInstanceMessageName), kBusRequest, 12345},
        {std::string(kStatusMessageName), kBusResponse, -53},
        {std::string(kMaxBusNameBytes, 'n'), INT64_MIN, INT64_MAX},
        {" ~", -1, 0},
    };
    for (size_t i = 0; i < std::size(posts); ++i) {
        SCOPED_TRACE(i);
        // Rotates the poster: endpoints 0, 1 and 2 send the first three messages and endpoint 0
        // sends the fourth.
        endpoints[i % 3]->Post(posts[i].name, posts[i].w, posts[i].l);
        for (auto& e : endpoints) {
            EXPECT_EQ(Await(*e), posts[i]);
            // No wait is needed: sendto() queues a local datagram before it returns, so a second
            // copy would already be here.
            EXPECT_EQ(e->Receive(), std::nullopt) << "delivered once only";
        }
    }
}

TEST_F(BusTest, NamesThatCannotBeCarriedAreNotPosted) {
    auto e = OpenEndpoint();
    // The embedded zero needs the explicit length 3, or the string would end after "a". The bytes
    // of the accented letter lie above 0x7F: they are negative where char is signed and fail the
    // lower bound, and fail the upper bound where it is unsigned.
    const std::string names[] = {"",     std::string(kMaxBusNameBytes + 1, 'n'),
                                 "a\nb", std::string("a\0b", 3),
                                 "\x7f", "caf\xc3\xa9"};
    for (const auto& name : names) {
        e->Post(name, 1, 2);
        EXPECT_EQ(e->Receive(), std::nullopt) << name;
    }
}

TEST_F(BusTest, DeadSocketsAreRemovedAndTheLivingStillHear) {
    auto a = OpenEndpoint();
    auto b = OpenEndpoint();
    // The numbers in the name play no part: Post() judges a socket by the error from sendto(), not
    // by the process id in its file name.
    MakeDeadSocket(folder + "/4242-0.sock");
    MakeDeadSocket(folder + "/99999999-3.sock");
    {
        auto gone = OpenEndpoint();
        ASSERT_TRUE(fs::exists(gone->Path()));
    }
    // Two living endpoints plus two dead files; the fifth file went with the destructor of gone.
    ASSERT_EQ(SocketFiles(), 4u) << "a closed endpoint removes its own file";

    a->Post(kStatusMessageName, kBusRequest, 0);
    // Post() unlinked the two refused sockets while walking the folder, so 4 files become 2.
    EXPECT_EQ(SocketFiles(), 2u);
    EXPECT_TRUE(fs::exists(a->Path()));
    EXPECT_TRUE(fs::exists(b->Path()));
    for (auto* e : {a.get(), b.get()}) {
        auto m = Await(*e);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, kStatusMessageName);
    }
}

TEST_F(BusTest, FullReceiverLosesMessagesButStaysOnTheBus) {
    auto poster = OpenEndpoint();
    auto slow = OpenEndpoint();
    const int posted = 200; // far beyond any receive queue; a blocking send would hang here
    for (int i = 0; i < posted; ++i) {
        poster->Post(kStatusMessageName, kBusResponse, i);
        // Post() reaches the poster too, so its own queue is emptied each round and slow is the
        // one that fills up.
        while (poster->Receive()) {
        }
    }
    int received = 0;
    while (auto m = slow->Receive()) {
        // Nothing is read from slow during the posting, so once its queue is full the later posts
        // are dropped. What remains counts up from 0 without a gap.
        EXPECT_EQ(m->l, received) << "the oldest messages are kept, in order";
        ++received;
    }
    EXPECT_GT(received, 0);
    EXPECT_LT(received, posted);

    ASSERT_TRUE(fs::exists(slow->Path())) << "a full queue is not a dead socket";
    // The loop above emptied the queue, so there is room again and this post must arrive.
    poster->Post(kStatusMessageName, kBusResponse, -7);
    auto m = Await(*slow);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->l, -7);
}

TEST_F(BusTest, MalformedDatagramsAreSkipped) {
    auto e = OpenEndpoint();
    RawSender raw;
    const std::string good = EncodeBusMessage(kStatusMessageName, 3, 53);
    ASSERT_FALSE(good.empty());
    const std::string numbers(16, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Sizes are kept consistent where a later check is the target. The empty name gives 25 bytes,
    // exactly the fixed part, and the 65-byte name gives 90, which just fits the receive buffer;
    // both pass the size check and fail on the name. The long tail overruns that buffer and is
    // dropped for MSG_TRUNC. "\x03" is a separate literal because the escape would otherwise
    // swallow the "a" after it.
    const Case cases[] = {
        {"empty", ""},
        {"signature only", "TSLYBUS1"},
        {"wrong signature", "TSLYBUS2" + good.substr(8)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte extra", good + "x"},
        {"empty name", std::string("TSLYBUS1\0", 9) + numbers},
        {"length beyond the limit", "TSLYBUS1" + std::string(1, char(kMaxBusNameBytes + 1)) +
                                        std::string(kMaxBusNameBytes + 1, 'n') + numbers},
        {"control byte in the name", "TSLYBUS1\x03" + std::string("a\tb") + numbers},
        {"valid start, long tail", good + std::string(4000, 'x')},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        raw.Send(e->Path(), cases[i].bytes);
        // Queued behind the bad datagram before anything is read, so one Receive() must skip the
        // first and return the second. The index in l ties the answer to this case.
        raw.Send(e->Path(), EncodeBusMessage("next", 0, int64_t(i)));
        auto m = Await(*e);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (BusMessage{"next", 0, int64_t(i)}));
        EXPECT_EQ(e->Receive(), std::nullopt);
    }
}

size_t OpenDescriptors() {
    size_t n = 0;
    // The iterator holds a descriptor of its own while it counts. That adds the same one to both
    // counts, so comparing them still works.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(BusTest, PassedDescriptorsAreClosed) {
    auto e = OpenEndpoint();
    RawSender raw;
    const std::string data = EncodeBusMessage("fd", 1, 2);
    const size_t before = OpenDescriptors();
    // Repeating one descriptor is enough: the kernel installs a new descriptor in the receiver for
    // each entry, so a leak would raise the count by three.
    int passed[3] = {raw.fd, raw.fd, raw.fd};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
    iovec iov{const_cast<char*>(data.data()), data.size()};
    sockaddr_un a = AddressOf(e->Path());
    msghdr msg{};
    msg.msg_name = &a;
    msg.msg_namelen = sizeof a;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves. Using the larger value
    // here could make the padding count as another descriptor.
    c->cmsg_len = CMSG_LEN(sizeof passed);
    std::memcpy(CMSG_DATA(c), passed, sizeof passed);
    ASSERT_EQ(::sendmsg(raw.fd, &msg, 0), ssize_t(data.size())) << std::strerror(errno);

    // The message itself is still accepted; passed descriptors are closed but are no ground for
    // rejecting it.
    EXPECT_EQ(Await(*e), (BusMessage{"fd", 1, 2}));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(BusTest, DatagramsFromOtherUsersAreIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    auto e = OpenEndpoint();
    // A socket connected while we may still reach the folder, then used by another user:
    // the kernel stamps the sender's real identity on each datagram.
    RawSender raw;
    sockaddr_un a = AddressOf(e->Path());
    // Connecting resolves the path now. After the switch to user 65534 the child could not enter
    // the 0700 folder, but a connected socket needs no further lookup.
    ASSERT_EQ(::connect(raw.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string foreign = EncodeBusMessage(kStatusMessageName, kBusRequest, 666);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid() the process no longer has the right to
        // change it.
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                  ::send(raw.fd, foreign.data(), foreign.size(), 0) == ssize_t(foreign.size());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting puts the foreign datagram in the queue ahead of the post below. If it were accepted,
    // Await() would return it first and the comparison would fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    e->Post(kStatusMessageName, kBusRequest, 1);
    EXPECT_EQ(Await(*e), (BusMessage{std::string(kStatusMessageName), kBusRequest, 1}));
    EXPECT_EQ(e->Receive(), std::nullopt);
}

TEST_F(BusTest, PrivateFolderIsMadeInTheRuntimeFolder) {
    EXPECT_EQ(BusFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto e = OpenEndpoint();
    EXPECT_EQ(fs::path(e->Path()).parent_path(), folder);
    EXPECT_EQ(fs::path(e->Path()).extension(), ".sock");
}

TEST_F(BusTest, RuntimeFolderOpenToOthersIsNotUsed) {
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    const std::string fallback = "/tmp/tessaly-bus-" + std::to_string(::getuid());
    // Must be read before BusFolder(), which may create the fallback.
    const bool existed = fs::exists(fallback);
    std::string got = BusFolder();
    // Either result is valid: a fallback path that already exists in /tmp may itself fail the
    // privacy check.
    EXPECT_TRUE(got.empty() || got == fallback) << got;
    EXPECT_FALSE(fs::exists(folder));
    // Leave /tmp as it was; rmdir only removes the folder if it is still empty.
    if (!existed) ::rmdir(fallback.c_str());
}

TEST_F(BusTest, UnsafeBusFolderIsRefused) {
    const std::string elsewhere = runtime + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"readable by others",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0705), 0);
         }},
        {"writable by the group",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             // A separate chmod() because mkdir() applies the umask: with 022, a requested 0720
             // would come out as 0700 and pass as private.
             ASSERT_EQ(::chmod(folder.c_str(), 0720), 0);
         }},
        {"a link to a private folder",
         [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0); }},
        {"a private file",
         [&] {
             std::ofstream(folder) << "x";
             // With mode 0600 the permission check passes, so the refusal has to come from the
             // folder test.
             ASSERT_EQ(::chmod(folder.c_str(), 0600), 0);
         }},
        {"owned by another user",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        c.make();
        // The runtime folder itself is private, so BusFolder() settles on this path and returns
        // empty rather than trying /tmp.
        EXPECT_EQ(BusFolder(), "");
        EXPECT_EQ(BusEndpoint::Open(), nullptr);
        std::error_code ec;
        fs::remove_all(folder, ec);
        // symlink_status() looks at the link itself; a plain exists() would follow it. The next
        // case needs the name to be free.
        ASSERT_FALSE(fs::exists(fs::symlink_status(folder)));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
}

} // namespace
} // namespace tessaly::bus
