// SPDX-License-Identifier: Apache-2.0
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/ndi/lan_discovery.h"
#include "platform/ndi/runtime_config.h"

namespace tessaly::ndi {
namespace {

using Strings = std::vector<std::string>;

// Checks how configuration text and configuration files turn into a RuntimeConfig, and how LAN
// discovery datagrams are written and read. The text cases go through ParseRuntimeConfig and state
// how the result differs from a default RuntimeConfig, plus the number of errors.
// LoadRuntimeConfig is given real files, a FIFO, a link and a directory from a temporary folder,
// since what it refuses depends on the kind and size of the file. The datagram tests format and
// parse back, then feed the parser malformed text.
struct ConfigCase {
    const char* name;
    std::string text;
    std::function<void(RuntimeConfig&)> expect; // changes from the defaults
    // Exact number of messages. A refused line adds one and parsing goes on, so "bad lines do not
    // stop the rest" expects 3 and still gets its port.
    size_t errors;
};

TEST(RuntimeConfig, Parse) {
    const ConfigCase cases[] = {
        {"empty", "", [](RuntimeConfig&) {}, 0},
        {"comments and blanks", "# lan_discovery = on\n\n   \t\n  # x = y", [](RuntimeConfig&) {},
         0},
        {"lan discovery listens on every address", "lan_discovery = on",
         [](RuntimeConfig& c) {
             c.lanDiscovery = true;
             c.listenAddress = "0.0.0.0";
         },
         0},
        {"listen address set after", "lan_discovery = yes\nlisten_address = 192.168.1.5",
         [](RuntimeConfig& c) {
             c.lanDiscovery = true;
             c.listenAddress = "192.168.1.5";
         },
         0},
        {"listen address set before", "listen_address = 10.0.0.1\nlan_discovery = true",
         [](RuntimeConfig& c) {
             c.lanDiscovery = true;
             // The address comes first in the text, yet the later lan_discovery line must not
             // replace it with 0.0.0.0. With the case above, this makes the result independent of
             // line order.
             c.listenAddress = "10.0.0.1";
         },
         0},
        {"bad listen address still lets lan discovery open up",
         "lan_discovery = 1\nlisten_address = somewhere",
         [](RuntimeConfig& c) {
             c.lanDiscovery = true;
             // The refused value counts as no address at all, so the wildcard still applies.
             c.listenAddress = "0.0.0.0";
         },
         1},
        {"lan discovery off", "lan_discovery = off", [](RuntimeConfig&) {}, 0},
        {"lan discovery maybe", "lan_discovery = maybe", [](RuntimeConfig&) {}, 1},
        {"trailing comment, CRLF and spaces", "  lan_discovery\t=  on   # across the LAN\r\n",
         [](RuntimeConfig& c) {
             c.lanDiscovery = true;
             c.listenAddress = "0.0.0.0";
         },
         0},
        {"multicast group", "multicast_group = 224.0.0.251",
         [](RuntimeConfig& c) { c.multicastGroup = "224.0.0.251"; }, 0},
        {"unicast group", "multicast_group = 192.168.1.1", [](RuntimeConfig&) {}, 1},
        {"group above multicast", "multicast_group = 240.0.0.1", [](RuntimeConfig&) {}, 1},
        {"group with five parts", "multicast_group = 239.1.2.3.4", [](RuntimeConfig&) {}, 1},
        {"highest port", "discovery_port = 65535",
         [](RuntimeConfig& c) { c.discoveryPort = 65535; }, 0},
        {"port 0", "discovery_port = 0", [](RuntimeConfig&) {}, 1},
        {"port 65536", "discovery_port = 65536", [](RuntimeConfig&) {}, 1},
        {"negative port", "discovery_port = -1", [](RuntimeConfig&) {}, 1},
        {"port in words", "discovery_port = abc", [](RuntimeConfig&) {}, 1},
        {"port missing", "discovery_port =", [](RuntimeConfig&) {}, 1},
        {"port of ten digits", "discovery_port = 4294967297", [](RuntimeConfig&) {}, 1},
        {"shortest interval", "announce_interval_ms = 100",
         [](RuntimeConfig& c) { c.announceIntervalMs = 100; }, 0},
        {"longest interval", "announce_interval_ms = 60000",
         [](RuntimeConfig& c) { c.announceIntervalMs = 60000; }, 0},
        {"interval too short", "announce_interval_ms = 99", [](RuntimeConfig&) {}, 1},
        {"interval too long", "announce_interval_ms = 60001", [](RuntimeConfig&) {}, 1},
        {"interfaces", "interfaces = eth0, wlan0 ,, enp3s0,",
         [](RuntimeConfig& c) {
             // Items are split at commas and trimmed, and empty ones are dropped: the input has
             // five pieces, two of them empty, which leaves three names.
             c.interfaces = {"eth0", "wlan0", "enp3s0"};
         },
         0},
        {"interfaces replaced by a later line", "interfaces = eth0\ninterfaces = br0",
         [](RuntimeConfig& c) { c.interfaces = {"br0"}; }, 0},
        {"interfaces cleared", "interfaces = eth0\ninterfaces =", [](RuntimeConfig&) {}, 0},
        {"machine name with spaces", "machine_name = Studio A",
         [](RuntimeConfig& c) { c.machineName = "Studio A"; }, 0},
        {"bad lines do not stop the rest", "colour = blue\njust words\ndiscovery_port = 6000\n= 5",
         [](RuntimeConfig& c) { c.discoveryPort = 6000; }, 3},
        {"later value wins", "discovery_port = 6000\ndiscovery_port = 7000",
         [](RuntimeConfig& c) { c.discoveryPort = 7000; }, 0},
        {"vendor runtime, groups and extra addresses",
         "runtime = vendor\ngroups = Studio,Public\nextra_ips = 10.0.0.7, 10.0.0.8",
         [](RuntimeConfig& c) {
             c.runtime = RuntimeChoice::Vendor;
             c.groups = "Studio,Public";
             c.extraIps = "10.0.0.7, 10.0.0.8";
         },
         0},
        {"own runtime", "runtime = own", [](RuntimeConfig& c) { c.runtime = RuntimeChoice::Own; },
         0},
        {"misspelt runtime means auto, not the earlier choice", "runtime = own\nruntime = OWN",
         [](RuntimeConfig&) {}, 1},
        {"bad later value keeps the earlier", "discovery_port = 6000\ndiscovery_port = x",
         [](RuntimeConfig& c) { c.discoveryPort = 6000; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig want;
        // An empty lambda leaves want at the defaults, so the input must change nothing.
        c.expect(want);
        Strings errors;
        RuntimeConfig got = ParseRuntimeConfig(c.text, &errors);
        EXPECT_EQ(got.lanDiscovery, want.lanDiscovery);
        EXPECT_EQ(got.multicastGroup, want.multicastGroup);
        EXPECT_EQ(got.discoveryPort, want.discoveryPort);
        EXPECT_EQ(got.announceIntervalMs, want.announceIntervalMs);
        EXPECT_EQ(got.listenAddress, want.listenAddress);
        EXPECT_EQ(got.interfaces, want.interfaces);
        EXPECT_EQ(got.machineName, want.machineName);
        EXPECT_EQ(got.runtime, want.runtime);
        EXPECT_EQ(got.groups, want.groups);
        EXPECT_EQ(got.extraIps, want.extraIps);
        EXPECT_EQ(errors.size(), c.errors) << ::testing::PrintToString(errors);
        // Without a place for errors, parsing gives the same result.
        EXPECT_EQ(ParseRuntimeConfig(c.text, nullptr).discoveryPort, got.discoveryPort);
    }
}

// Without a configuration nothing may be reachable from, or sent to, the network.
TEST(RuntimeConfig, DefaultsKeepEverythingOnThisMachine) {
    // The Parse table takes its expected values from a default RuntimeConfig, so a changed default
    // could pass there. The literals here would catch it.
    RuntimeConfig c = ParseRuntimeConfig("", nullptr);
    EXPECT_FALSE(c.lanDiscovery);
    EXPECT_EQ(c.listenAddress, "127.0.0.1");
}

TEST(RuntimeConfig, ErrorsNameTheLine) {
    Strings errors;
    ParseRuntimeConfig("# fine\nlan_discovery = on\ndiscovery_port = 0\n", &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("line 3"), std::string::npos) << errors[0];
}

// Whatever sits where ndi.conf is looked for, reading it ends at once, costs at most its
// bounded size, and says what was wrong with the file and where.
TEST(RuntimeConfig, HostileFilesAreRefusedOrReportedWithTheirLines) {
    namespace fs = std::filesystem;
    const std::string dir = ::testing::TempDir() + "tessaly-ndi-conf-XXXXXX";
    std::string folder = dir;
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and folder
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before its path is returned. Binary mode keeps the bytes as given.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
        return folder + "/" + name;
    };
    const std::string fifo = folder + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a loader that simply opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = folder + "/zero";
    // /dev/zero has no end, and the link shows that the kind of the target counts.
    fs::create_symlink("/dev/zero", zero);
    const std::string huge = folder + "/huge";
    { std::ofstream(huge) << ""; }
    fs::resize_file(huge, 100u << 20); // sparse: costs no disk
    std::string junk(64 * 1024, '\0');
    // The bytes are scrambled but the same on every run. 7919 is odd, so each 2048 bytes hold
    // every byte value 8 times, which puts 256 newlines into the 64 KiB, far more than the ten
    // problems that get listed.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919u) >> 3);
    // The first line is 22 bytes with its newline, so the padding, one long comment, brings the
    // file to exactly kRuntimeConfigMaxBytes. Port 6000 in the result proves that the content was
    // read.
    const std::string atLimit = write(
        "at-limit", "discovery_port = 6000\n" + std::string(kRuntimeConfigMaxBytes - 22, '#'));

    struct Case {
        const char* what;
        std::string path;
        Strings want; // each in the problem of the same position
        int discoveryPort = 5962;
        RuntimeChoice runtime = RuntimeChoice::Auto;
    };
    const Case cases[] = {
        {"missing", folder + "/none", {}},
        {"/dev/null", "/dev/null", {}},
        {"FIFO", fifo, {fifo + ": not a regular file; using the defaults"}},
        {"link to /dev/zero", zero, {zero + ": not a regular file; using the defaults"}},
        {"directory", folder, {folder + ": not a regular file; using the defaults"}},
        {"100 MiB", huge, {huge + ": larger than 1 MiB, not read; using the defaults"}},
        {"1 MiB exactly is read", atLimit, {}, 6000},
        {"binary junk: ten lines and a count",
         write("junk", junk),
         {"/junk:", "/junk:", "/junk:", "/junk:", "/junk:", "/junk:", "/junk:", "/junk:", "/junk:",
          "/junk:", " more problems not shown"}},
        {"unknown key and bad value, by line",
         write("keys", "# ok\ncolour = blue\ndiscovery_port = 6000\nannounce_interval_ms = 5\n"),
         {"/keys:2: unknown key colour", "/keys:4: announce_interval_ms takes 100 to 60000"},
         6000},
        {"misspelt runtime",
         write("runtime", "runtime = vendr\n"),
         {"/runtime:1: runtime = vendr is not auto, own or vendor; using auto"}},
        {"good runtime", write("own", "runtime = own\n"), {}, 5962, RuntimeChoice::Own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedRuntimeConfig got = LoadRuntimeConfig(c.path);
        // Has to stop on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(got.problems.size(), c.want.size()) << ::testing::PrintToString(got.problems);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_NE(got.problems[i].find(c.want[i]), std::string::npos) << got.problems[i];
        EXPECT_EQ(got.config.discoveryPort, c.discoveryPort);
        EXPECT_EQ(got.config.runtime, c.runtime);
        // No case turns discovery on, so the address stays on loopback even when the file is
        // refused.
        EXPECT_EQ(got.config.listenAddress, "127.0.0.1");
    }
    // remove_all deletes the link itself and does not follow it to /dev/zero.
    fs::remove_all(folder);
}

using Kind = LanDatagram::Kind;

TEST(LanDatagram, RoundTrip) {
    // The name is whatever follows the single space after the port, so leading, inner and trailing
    // spaces must survive, as must UTF-8 bytes. A query comes back with port 0 and an empty name.
    const LanDatagram cases[] = {
        {Kind::Announce, 5962, "HOST (Main camera)"},
        {Kind::Bye, 1, "X"},
        {Kind::Announce, 65535, "\xC3\x84RGER (\xE2\x99\xAA)"},
        {Kind::Announce, 80, "  spaced  (  name ) "},
        {Kind::Query, 0, ""},
    };
    for (const auto& d : cases) {
        std::string text = FormatLanDatagram(d);
        SCOPED_TRACE(text);
        auto back = ParseLanDatagram(text.data(), text.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, d.kind);
        EXPECT_EQ(back->port, d.port);
        EXPECT_EQ(back->fullName, d.fullName);
    }
    // Other machines may run other versions: the text itself is fixed.
    EXPECT_EQ(FormatLanDatagram({Kind::Announce, 5962, "HOST (A)"}),
              "TNDI1 ANNOUNCE 5962 HOST (A)");
    EXPECT_EQ(FormatLanDatagram({Kind::Bye, 5962, "HOST (A)"}), "TNDI1 BYE 5962 HOST (A)");
    EXPECT_EQ(FormatLanDatagram({Kind::Query, 0, ""}), "TNDI1 QUERY");
}

TEST(LanDatagram, Rejects) {
    // The prefix is 17 characters, so the name has 1383 and both together fill 1400 bytes.
    const std::string longName(1400 - std::string("TNDI1 ANNOUNCE 1 ").size(), 'n');
    // The zero byte case passes its length of 25, because a plain literal would end at "HO" and be
    // valid. "no port" has two spaces, so its port field is empty. The oversize case adds one n
    // and reaches 1401 bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"prefix only", "TNDI1 "},
        {"no prefix", "ANNOUNCE 5962 HOST (A)"},
        {"other version", "TNDI2 QUERY"},
        {"lower case", "tndi1 QUERY"},
        {"query with more", "TNDI1 QUERY now"},
        {"unknown word", "TNDI1 HELLO 5962 HOST (A)"},
        {"port 0", "TNDI1 ANNOUNCE 0 HOST (A)"},
        {"port 70000", "TNDI1 ANNOUNCE 70000 HOST (A)"},
        {"port 123456", "TNDI1 ANNOUNCE 123456 HOST (A)"},
        {"port in words", "TNDI1 ANNOUNCE abc HOST (A)"},
        {"negative port", "TNDI1 BYE -1 HOST (A)"},
        {"no port", "TNDI1 ANNOUNCE  HOST (A)"},
        {"no name", "TNDI1 ANNOUNCE 5962"},
        {"empty name", "TNDI1 ANNOUNCE 5962 "},
        {"zero byte in the name", std::string("TNDI1 ANNOUNCE 5962 HO\0ST", 25)},
        {"oversize", "TNDI1 ANNOUNCE 1 " + longName + "n"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(ParseLanDatagram(text.data(), text.size())) << name;
    // The largest datagram that is still read.
    std::string largest = "TNDI1 ANNOUNCE 1 " + longName;
    ASSERT_EQ(largest.size(), 1400u);
    EXPECT_TRUE(ParseLanDatagram(largest.data(), largest.size()));
}

} // namespace
} // namespace tessaly::ndi
