// Webhooks against loopback receivers and hook programs run for real.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "event_loop.h"
#include "hook_receiver.h"
#include "meter/events/event_makers.h"
#include "meter/net/alert_hooks.h"

using namespace tessaly::meter::net;
using namespace tessaly::meter::net::test;
using namespace tessaly::meter::events;
namespace fs = std::filesystem;

namespace {

// A fixed time and duration let the tests write their expected texts out in full: 1781234567890 ms
// is 2026-06-12T03:22:47.890Z.
EventRecord Change(uint64_t number, const char* from, const char* to, double level = -40.5) {
    EventDraft d = AlertStateChangedEvent(from, to, level, 1500);
    return EventRecord{number, 1781234567890, d.kind, d.fields};
}

MeterIdentity Identity() {
    return MeterIdentity{3, "Tessaly 3", "HOST (Cam 1)", "rack7"};
}

// Both waits between tries are cut to 50 ms, so a body that fails three times spends only 100 ms
// waiting.
WebhookOptions Fast() {
    WebhookOptions o;
    o.timeoutMs = 5000;
    o.backoffMs = {50, 50};
    return o;
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/tessaly-hooks-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads what `env` wrote, keeping the TESSALY_ variables. It goes line by line, so a value holding
// a newline would keep only its first line.
std::map<std::string, std::string> ReadEnvFile(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && line.starts_with("TESSALY_"))
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

} // namespace

// Quotes and backslashes group words as in a shell, but nothing is expanded: $HOME, backticks and
// > stay plain text. Text with an open quote, a trailing backslash or no program name gives no
// words.
TEST(HookPayload, SplitsCommandLinesWithoutAShell) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        std::optional<Words> want;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/notify  --to ops", Words{"/usr/bin/notify", "--to", "ops"}},
        {"prog 'a b' \"c d\" e\\ f", Words{"prog", "a b", "c d", "e f"}},
        {"prog '$HOME;rm -rf /' `x` >out", Words{"prog", "$HOME;rm -rf /", "`x`", ">out"}},
        {R"(prog "say \"hi\" \\ \n")", Words{"prog", R"(say "hi" \ \n)"}},
        {"prog 'it'\"'\"'s' ''", Words{"prog", "it's", ""}},
        {"\tprog\t", Words{"prog"}},
        {"prog 'open", std::nullopt},
        {"prog \"open", std::nullopt},
        {"prog \\", std::nullopt},
        {"   ", std::nullopt},
        {"'' arg", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = SplitCommandLine(c.text);
        EXPECT_EQ(got.value, c.want) << c.text;
        EXPECT_EQ(got.error.empty(), c.want.has_value()) << c.text;
    }
    EXPECT_TRUE(ParseWebhookUrl("https://hooks.example/x?y=1").value);
    for (const char* bad :
         {"file:///etc/passwd", "ftp://x/", "http://", "http:///x", "http://a b/"}) {
        EXPECT_FALSE(ParseWebhookUrl(bad).value) << bad;
    }
}

TEST(HookPayload, WebhookBodyIsTheEventWithTheMeter) {
    EXPECT_EQ(
        WebhookBody(Change(9, "ok", "no_audio"), Identity()),
        R"j({"idempotency_key":"9","meter":{"number":3,"title":"Tessaly 3",)j"
        R"j("source":"HOST (Cam 1)","host":"rack7"},)j"
        R"("event":{"number":9,"time":"2026-06-12T03:22:47.890Z","kind":"alert_state_changed",)"
        R"("details":{"from":"ok","to":"no_audio","level_dbu":-40.5,"previous_lasted_ms":1500}}})");
    // With the run known, the key is unique across runs, and the run is in the body.
    EventRecord record = Change(9, "ok", "no_audio");
    record.identity = std::make_shared<const RunIdentity>(RunIdentity{"5eed", 3, "rack7"});
    const std::string body = WebhookBody(record, Identity());
    EXPECT_TRUE(body.starts_with(R"({"idempotency_key":"5eed-9","meter":{)")) << body;
    EXPECT_NE(body.find(R"("host":"rack7","run":"5eed"},"event":)"), std::string::npos) << body;
    EXPECT_EQ(IdempotencyKeyOfBody(body), "5eed-9");
    // A member of the same name inside the meter object must not be taken for the body's own key.
    EXPECT_EQ(IdempotencyKeyOfBody(R"({"meter":{"idempotency_key":"x"}})"), "");
}

TEST(Webhooks, EachStateChangeArrivesOnceInOrder) {
    HookReceiver receiver(200);
    AlertHooks hooks({{receiver.Url()}, {}}, Identity, {}, Fast());
    const std::vector<std::pair<const char*, const char*>> changes = {
        {"no_source", "ok"}, {"ok", "no_audio"}, {"no_audio", "ok"}, {"ok", "high_audio"}};
    uint64_t n = 0;
    for (auto [from, to] : changes)
        hooks.OnEvent(Change(++n, from, to));
    hooks.OnEvent(EventRecord{99, 0, EventKind::RelaySwitched, {}}); // not an alarm change
    // Delivered() rises only once a 2xx reply has finished, and the receiver stores a request
    // before answering it, so all four are in `received` by now.
    ASSERT_TRUE(SpinUntil([&] { return hooks.Webhooks().Delivered() == 4; }));
    ASSERT_EQ(receiver.received.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(receiver.received[i].head.starts_with("POST /hook HTTP/1.1"))
            << receiver.received[i].head;
        EXPECT_NE(receiver.received[i].head.find("application/json"), std::string::npos);
        EXPECT_NE(
            receiver.received[i].head.find("Idempotency-Key: " + std::to_string(i + 1) + "\r\n"),
            std::string::npos)
            << receiver.received[i].head;
        EXPECT_EQ(receiver.received[i].body,
                  WebhookBody(Change(i + 1, changes[i].first, changes[i].second), Identity()));
    }
    // The condition never holds, so this just keeps the event loop turning for a while; a repeated
    // body or a post for the relay event would arrive now and make five.
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(receiver.received.size(), 4u);
}

TEST(Webhooks, PictureConditionsArePostedAndRunLikeAlarms) {
    HookReceiver receiver(200);
    TempFolder tmp;
    const fs::path out = tmp.path() / "env.txt";
    // After `sh -c`, the first word behind the script becomes $0, so the path reaches the script
    // as an argument.
    AlertHooks hooks({{receiver.Url()}, {"/bin/sh -c 'env > \"$0\"' " + out.string()}}, Identity,
                     {}, Fast());
    const EventDraft set = VideoConditionEvent(EventKind::VideoFrozen, true, "HOST (Cam 1)");
    // The duration is passed in, not taken from the two record times, which lie 2000 ms apart, so
    // 2280 in the body shows that the field was carried over.
    const EventDraft clear =
        VideoConditionEvent(EventKind::VideoFrozen, false, "HOST (Cam 1)", 2280);
    hooks.OnEvent(EventRecord{7, 1781234567890, set.kind, set.fields});
    // The file must exist as well, as zero running programs alone could also mean that none has
    // started yet. Both events use this one file, so the first run is let finish before the second
    // event.
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0 && fs::exists(out); }));
    hooks.OnEvent(EventRecord{8, 1781234569890, clear.kind, clear.fields});
    ASSERT_TRUE(SpinUntil([&] { return hooks.Webhooks().Delivered() == 2; }));
    EXPECT_NE(receiver.received[0].body.find(R"("kind":"video_frozen")"), std::string::npos);
    EXPECT_NE(receiver.received[0].body.find(R"x("source":"HOST (Cam 1)","state":"set")x"),
              std::string::npos)
        << receiver.received[0].body;
    EXPECT_NE(receiver.received[1].body.find(R"("state":"clear","lasted_ms":2280)"),
              std::string::npos)
        << receiver.received[1].body;
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0; }));
    EXPECT_NE(ReadEnvFile(out)["TESSALY_EVENT"].find(R"("kind":"video_frozen")"),
              std::string::npos);
}

TEST(Webhooks, AFailingReceiverIsTriedThreeTimesAndAHangingOneHoldsUpOnlyItself) {
    HookReceiver failing(500), hanging(0), good(204);
    std::vector<std::string> reports;
    WebhookOptions o = Fast();
    // Short enough for the hanging receiver to use up its tries within the test: two bodies of
    // three tries at 1500 ms each, plus the waits, take about 9.2 s of the 20 s allowed below.
    o.timeoutMs = 1500;
    o.queueLimit = 2;
    WebhookSender sender({failing.Url(), hanging.Url(), good.Url()}, o,
                         [&](const std::string& r) { reports.push_back(r); });
    // All five go in before the event loop runs again, so body 1 is in flight throughout. With
    // room for two, 2 is dropped for 3, 3 for 4 and 4 for 5, which leaves 1 and 5: three drops in
    // each of three queues.
    for (int i = 1; i <= 5; ++i)
        sender.Post("{\"n\":" + std::to_string(i) + "}");

    // The good receiver gets what its own queue kept, in order, while the hanging one
    // still holds its first request.
    ASSERT_TRUE(SpinUntil([&] { return good.received.size() == 2; }, 5000));
    EXPECT_EQ(hanging.received.size(), 1u);
    EXPECT_EQ(good.received[0].body, "{\"n\":1}");
    EXPECT_EQ(good.received[1].body, "{\"n\":5}");

    // Each of the three queues kept two of five; the failing one gives each up after three tries.
    EXPECT_EQ(sender.Dropped(), 9u);
    ASSERT_TRUE(SpinUntil([&] { return sender.Idle(); }, 20000));
    EXPECT_EQ(failing.received.size(), 6u);
    // A receiver that never answers sees as many requests as the failing one, since a timeout
    // counts as a failed try.
    EXPECT_EQ(hanging.received.size(), 6u);
    EXPECT_EQ(sender.GivenUp(), 4u);
    EXPECT_EQ(reports.size(), 4u);
    // The failing receiver answers at once and is given up after about 100 ms of waits, long
    // before the first 1500 ms timeout, so its report comes first.
    EXPECT_NE(reports.front().find("answered 500"), std::string::npos) << reports.front();
}

TEST(ExecHooks, AProgramGetsTheEventInItsEnvironment) {
    TempFolder tmp;
    fs::path out = tmp.path() / "env.txt";
    fs::path flood = tmp.path() / "flood-done";
    std::vector<std::string> reports;
    AlertHooks hooks(
        {{},
         {"/bin/sh -c 'env > \"$0\"' " + out.string(),
          // 20 MB on standard output would fill any pipe many times over.
          "/bin/sh -c 'head -c 20000000 /dev/zero; touch \"$0\"' " + flood.string(),
          "/nonexistent/hook"}},
        [] {
            return MeterIdentity{3, "T", "HOST (Cam \"1\")", "h"};
        },
        [&](const std::string& r) { reports.push_back(r); });
    hooks.OnEvent(Change(4, "ok", "no_audio", -70.25));
    // `touch` runs only after `head` has ended, so the flood file shows that the program was not
    // stuck on a full pipe.
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0 && fs::exists(flood); }));
    auto env = ReadEnvFile(out);
    EXPECT_EQ(env["TESSALY_STATE"], "no_audio");
    EXPECT_EQ(env["TESSALY_PREVIOUS_STATE"], "ok");
    // A tie is rounded away from zero: -70.25 is exact in binary, and glibc's "%.1f" would print
    // -70.2.
    EXPECT_EQ(env["TESSALY_LEVEL_DBU"], "-70.3");
    EXPECT_EQ(env["TESSALY_METER"], "3");
    EXPECT_EQ(env["TESSALY_SOURCE"], "HOST (Cam \"1\")");
    EXPECT_EQ(env["TESSALY_TIME"], "2026-06-12T03:22:47.890Z");
    EXPECT_TRUE(env["TESSALY_EVENT"].starts_with(R"({"number":4,)"));
    EXPECT_EQ(hooks.Programs().Killed(), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("/nonexistent/hook"), std::string::npos);
}

TEST(ExecHooks, AtMostFourRunAndThoseThatNeverEndAreKilledWithTheirChildren) {
    TempFolder tmp;
    ExecHookOptions o;
    o.killAfterMs = 500;
    o.queueLimit = 3;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < 6; ++i) {
        fs::path pidFile = tmp.path() / ("child" + std::to_string(i));
        // The shell leaves a `sleep` in the background, writes that child's pid to the file named
        // by $0 and waits. Killing the shell alone would leave the `sleep` running.
        commands.push_back(
            {"/bin/sh", "-c", "sleep 600 & echo $! > \"$0\"; wait", pidFile.string()});
    }
    ExecHooks hooks(commands, o);
    hooks.Run({{"TESSALY_STATE", "ok"}});
    EXPECT_EQ(hooks.Running(), 4);
    EXPECT_EQ(hooks.Waiting(), 2u);
    hooks.Run({{"TESSALY_STATE", "no_audio"}}); // six more into a queue of three
    EXPECT_EQ(hooks.Waiting(), 3u);
    // Two were waiting and six more came, eight for three places, so five are lost.
    EXPECT_EQ(hooks.Dropped(), 5u);
    int most = 0;
    ASSERT_TRUE(SpinUntil(
        [&] {
            most = std::max(most, hooks.Running());
            return hooks.Running() == 0 && hooks.Waiting() == 0;
        },
        20000));
    EXPECT_EQ(most, 4);
    // Four started at once and the three left in the queue followed; each is killed after 500 ms,
    // so both waves are over in about a second.
    EXPECT_EQ(hooks.Started(), 7u);
    EXPECT_EQ(hooks.Killed(), 7u);
    // The hooks' own children went with them.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        // Seven runs share six files, so at least one file holds only the pid of its last child.
        std::ifstream in(entry.path());
        pid_t pid = 0;
        in >> pid;
        // A file without a pid leaves 0 here, which would otherwise pass below as a process that
        // is gone.
        ASSERT_GT(pid, 0);
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string ignored, name, state;
        // If the file cannot be read, the child is gone. State Z passes too: killed, but not yet
        // reaped by its parent.
        if (stat >> ignored >> name >> state) {
            EXPECT_EQ(state, "Z") << "child " << pid << " still runs";
        }
    }
}
