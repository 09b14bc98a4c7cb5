// SPDX-License-Identifier: Apache-2.0
// The live pages' pieces without sockets: who may connect, the wall's meters and peers,
// what a follower is sent, and the pages the program serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "fixed_meter.h"
#include "meter/monitoring/http_allow.h"
#include "meter/monitoring/meter_stream.h"
#include "meter/monitoring/status_answers.h"
#include "meter/monitoring/wall_meters.h"
#include "meter/monitoring/web_assets.h"
#include "meter/monitoring/web_site.h"

using namespace tessaly::meter::net;
using tessaly::meter::net::test::FixedMeter;

// Checks the parts behind the live pages by direct calls: literal inputs go in, and parsed values,
// JSON, stream frames or whole answers are compared with what is expected. The allow list, the
// peers and the address files are mostly run through tables of cases, each reported with its own
// text when it fails. Only the address file test touches the disk, in a folder of its own. The
// stream tests take their snapshots from FixedMeter and pass the time as a plain number, so they
// never wait for a clock.
TEST(HttpAllow, ParsesNetworksAndRefusesHostBitsAndJunk) {
    struct Case {
        const char* text;
        bool valid;
        int prefix;
    };
    // A bare address counts as a network of one, hence prefix 32 for IPv4 and 128 for IPv6. The
    // host bits rule holds for IPv6 as well: 2001:db8::1/32 sets a bit beyond the first 32.
    const std::vector<Case> cases = {
        {"10.0.0.0/8", true, 8},      {"192.168.1.0/24", true, 24},
        {"192.168.1.7", true, 32},    {"0.0.0.0/0", true, 0},
        {"2001:db8::/32", true, 32},  {"::1", true, 128},
        {"10.1.2.3/8", false, 0}, // host bits: a typo would let in all of 10/8
        {"10.0.0.0/33", false, 0},    {"10.0.0.0/", false, 0},
        {"10.0.0.0/x", false, 0},     {"10.0.0/8", false, 0},
        {"example.org/24", false, 0}, {"2001:db8::1/32", false, 0},
        {"2001:db8::/129", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        std::optional<Cidr> parsed = ParseCidr(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // A text that was wrongly accepted or refused has already failed above; this guard keeps
        // the prefix check from reading an empty optional.
        if (parsed && c.valid) {
            EXPECT_EQ(parsed->prefix, c.prefix) << c.text;
        }
    }
}

TEST(HttpAllow, LetsInListedNetworksAndLoopbackOnly) {
    std::vector<std::string> errors;
    // One line may hold several entries, split by commas or blanks. The bad word is reported
    // alone, and its neighbour 2001:db8:1::/48 on the same line must still count.
    const HttpAllow allow =
        HttpAllow::FromLines({"10.20.0.0/16, 192.168.5.9", "2001:db8:1::/48 nonsense"}, &errors);
    ASSERT_EQ(errors, std::vector<std::string>{"http_allow: not a network: nonsense"});
    struct Case {
        const char* peer;
        bool in;
    };
    const std::vector<Case> cases = {
        {"10.20.0.1", true},      {"10.20.255.254", true},
        {"10.21.0.1", false},     {"192.168.5.9", true},
        {"192.168.5.10", false},  {"2001:db8:1::5", true},
        {"2001:db8:2::5", false}, {"127.0.0.1", true},
        {"127.8.9.10", true},     {"::1", true},
        {"8.8.8.8", false},       {"not an address", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allow.Permits(c.peer), c.in) << c.peer;

    EXPECT_TRUE(HttpAllow().Permits("8.8.8.8")) << "no http_allow: everyone";
    // A list whose every entry is wrong never opens the server to all.
    const HttpAllow broken = HttpAllow::FromLines({"10.0.0.1/8 x"}, nullptr);
    EXPECT_TRUE(broken.Restricted());
    EXPECT_FALSE(broken.Permits("10.0.0.1"));
    EXPECT_TRUE(broken.Permits("127.0.0.1"));
}

TEST(WallMeters, ParsesPeersOnlyAsUrlHostsCanTakeThem) {
    struct Case {
        const char* text;
        std::optional<WallPeer> want;
    };
    // The expected hosts keep their IPv6 brackets, since the text goes into a URL as it is.
    // Without brackets, 2001:db8::5:9770 is ambiguous: the last group could be a port or part of
    // the address.
    const std::vector<Case> cases = {
        {"studio-b.example:9770", WallPeer{"studio-b.example", 9770}},
        {"10.0.0.5:9771", WallPeer{"10.0.0.5", 9771}},
        {"[2001:db8::5]:9770", WallPeer{"[2001:db8::5]", 9770}},
        {"host", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"2001:db8::5:9770", std::nullopt},
        {"[nonsense]:9770", std::nullopt},
        {"a/b:9770", std::nullopt},
        {"evil\"><script>:9770", std::nullopt},
        {"user@host:9770", std::nullopt},
        {":9770", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseWallPeer(c.text), c.want) << c.text;
}

TEST(WallMeters, AddressFilesComeAndGoWithTheirMeters) {
    // The process number keeps test runs at the same time apart; the removal that follows clears
    // what an earlier process of that number may have left.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wall-meters-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // These objects own their files only within this block. Its end runs their destructors,
        // which the checks after the block rely on.
        HttpAddressFile one(folder.string(), {1, "127.0.0.1", 9770});
        HttpAddressFile three(folder.string(), {3, "::", 9900});
        EXPECT_TRUE(one.Written());
        // Left by meters that ended badly, or by someone else: never taken on trust.
        std::ofstream(folder / "meter-2.http") << "127.0.0.1 99999\n";
        std::ofstream(folder / "meter-4.http") << "<script> 9773\n";
        std::ofstream(folder / "meter-5.http") << "127.0.0.1 9774"; // no line end: half written
        std::ofstream(folder / "meter-6.http") << "10.1.1.1 9775\n";
        // Meter 6 is listed although no object here wrote its file: a well-formed line is all the
        // reader asks for. Port 99999, the address <script> and the missing line end each cost
        // their file its place.
        EXPECT_EQ(ReadHostMeters(folder.string()),
                  (std::vector<HostMeter>{
                      {1, "127.0.0.1", 9770}, {3, "::", 9900}, {6, "10.1.1.1", 9775}}));
        // A restarted meter replaces its earlier run's file.
        HttpAddressFile six(folder.string(), {6, "127.0.0.1", 9775});
        // The list runs by number, so the last entry is meter 6, now with the address of the new
        // run.
        EXPECT_EQ(ReadHostMeters(folder.string()).back(), (HostMeter{6, "127.0.0.1", 9775}));
    }
    // No HttpAddressFile owns the malformed files, so the test removes them by hand. If the folder
    // is empty after that, the destructors have taken away files 1, 3 and 6 and no temporary file
    // was left behind.
    std::filesystem::remove(folder / "meter-2.http");
    std::filesystem::remove(folder / "meter-4.http");
    std::filesystem::remove(folder / "meter-5.http");
    EXPECT_TRUE(ReadHostMeters(folder.string()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);

    // The whole text is compared, so the order of the fields and the missing blanks are part of
    // what is checked.
    EXPECT_EQ(MetersJson(2, {{1, "127.0.0.1", 9770}}, {{"[::1]", 9000}}),
              R"({"meter":2,"host":[{"meter":1,"address":"127.0.0.1","port":9770}],)"
              R"("peers":[{"host":"[::1]","port":9000}]})");
}

TEST(MeterStream, SendsTheLevelEveryTimeAndTheStateOnChangeOrEachSecond) {
    FixedMeter meter;
    MeterSnapshot s = meter.LatestSnapshot();
    s.alertCode = 4;
    s.readoutText = "-12.5 dBu";
    MeterStream stream;
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // The first call has no earlier state to compare with, so it must send one. The level frame
    // comes last, which the ends_with check below pins down.
    std::string first = stream.Next(s, 0);
    EXPECT_EQ(count(first, "event: state\n"), 1u);
    EXPECT_EQ(count(first, "event: level\n"), 1u);
    EXPECT_TRUE(first.ends_with(SseFrame("level", LevelJson(s))));
    // Only the levels moved: no state.
    s.readoutDbu = -3.0;
    s.peakDbu = -3.0;
    s.readoutText = "-3.0 dBu";
    s.statusClients = 3;
    // At 280 ms the refresh is not yet due, so a state frame here could only come from taking a
    // level or the client count for a change.
    EXPECT_EQ(count(stream.Next(s, 280), "event: state\n"), 0u);
    s.alertCode = 5;
    s.alarmState = tessaly::meter::events::AlarmState::HighAudio;
    const std::string changed = stream.Next(s, 560);
    EXPECT_EQ(count(changed, "event: state\n"), 1u);
    EXPECT_NE(changed.find(R"("code":5)"), std::string::npos);
    // The state sent at 560 is now the one to compare with; 280 ms later nothing differs and no
    // refresh is due.
    EXPECT_EQ(count(stream.Next(s, 840), "event: state\n"), 0u);
    // Unchanged, but refreshed: what other parts add to the status moves too.
    EXPECT_EQ(count(stream.Next(s, 560 + MeterStream::kStateRefreshMs), "event: state\n"), 1u);
}

TEST(MeterStream, EveryFrameIsOneLineOfDataWhateverTheNamesHold) {
    FixedMeter meter; // its source name holds quotes, backslashes and a line feed
    MeterSnapshot s = meter.LatestSnapshot();
    // Written out raw, this title would end its data line and start frames of its own, the last
    // with exactly the line "event: level" that the loop below counts.
    s.title = "evil\r\ndata: {\"code\":4}\n\nevent: level";
    s.channelReadout = "L -1.0\nR -2.0";
    const std::string frames = MeterStream().Greeting(s, meter.Events(0, 20, 1 << 20));
    ASSERT_TRUE(frames.starts_with("retry: 1000\n\n"));
    // The retry line and its blank line are 13 characters, already checked above. Skipping them
    // leaves only event lines, data lines and blank lines for the loop.
    std::istringstream lines(frames.substr(13));
    std::string line;
    int level = 0;
    // getline splits at line feeds only, so a stray carriage return stays inside the line, where
    // the check can find it.
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        if (line.empty()) continue;
        EXPECT_TRUE(line.starts_with("event: ") || line.starts_with("data: {")) << line;
        if (line == "event: level") ++level;
    }
    EXPECT_EQ(level, 0) << "a name must not forge an event; a greeting has no level";
    // In the raw string, \n is a backslash and an n: the line feed in the channel readout must
    // arrive escaped, or it would break the data line.
    EXPECT_EQ(LevelJson(s),
              R"({"code":4,"readout":"","peak_dbu":-10.25,"channels":"L -1.0\nR -2.0"})");
}

TEST(WebSite, ServesItsPagesWhoseEveryReferenceIsItsOwn) {
    HttpRequest get;
    get.method = "GET";
    std::set<std::string> served;
    // The paths come from the built-in table itself, so a file added there is known to the
    // reference check without a change here.
    for (const WebAsset& a : WebAssets())
        served.insert(std::string(a.path));
    ASSERT_TRUE(served.count("/") && served.count("/wall")) << "the two pages";
    for (const char* page : {"/", "/wall"}) {
        get.path = page;
        std::optional<HttpResponse> r = WebRoute(get, WebSite{}, 1);
        ASSERT_TRUE(r) << page;
        EXPECT_EQ(r->contentType, "text/html; charset=utf-8");
        // Scripts only from the program itself, none inline.
        EXPECT_NE(r->extraHeaders.find("script-src 'self';"), std::string::npos);
        // Every file a page names is one the program serves: no CDN, no network.
        static const std::regex reference(R"re((?:src|href)="([^"]*)")re");
        int references = 0;
        for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), reference);
             it != std::sregex_iterator(); ++it, ++references)
            EXPECT_TRUE(served.count((*it)[1].str())) << page << " names " << (*it)[1].str();
        // Without a lower bound, a page in which the pattern matched nothing would pass the
        // reference check unnoticed.
        EXPECT_GE(references, 3) << page;
        // A script tag that names a file carries attributes, so the bare tag can only open an
        // inline script, which the script-src rule would keep from running.
        EXPECT_EQ(r->body.find("<script>"), std::string::npos) << page << ": inline script";
    }
    // Data from the meters goes into the pages as text only.
    for (const WebAsset& a : WebAssets())
        for (const char* markup :
             {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
            EXPECT_EQ(a.body.find(markup), std::string_view::npos) << a.path << ": " << markup;

    get.path = "/web/look.js";
    EXPECT_EQ(WebRoute(get, WebSite{}, 1)->contentType, "text/javascript; charset=utf-8");
    get.path = "/status";
    EXPECT_FALSE(WebRoute(get, WebSite{}, 1)) << "not a page: the status answers it";
    get.path = "/web/missing.js";
    EXPECT_FALSE(WebRoute(get, WebSite{}, 1));
    // The path is known but the method is not allowed, so the answer is a 405 and not the null
    // that stands for a path of someone else.
    get.path = "/meters";
    get.method = "POST";
    EXPECT_EQ(WebRoute(get, WebSite{}, 1)->status, 405);
    get.method = "GET";
    WebSite site;
    // The runtime folder stays empty, so no address files are read and the host list must be empty
    // whatever runs on this machine.
    site.peers = {{"studio-b", 9770}};
    EXPECT_EQ(WebRoute(get, site, 4)->body,
              R"({"meter":4,"host":[],"peers":[{"host":"studio-b","port":9770}]})");
}
