// SPDX-License-Identifier: Apache-2.0
// The text configuration file: its grammar, repeated keys, sections, and faults with
// their line numbers.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "common/tessaly_conf.h"
#include "meter/settings/tests/file_bytes.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter;
using tessaly::test::TempFolder;

namespace {

// Checks the text configuration from three sides: ParseConf on strings, LoadConf on real files,
// and ConfPath on environment variables. A parsed file holds the global entries, a section for
// each meter from 1 to 8, and the faults found. Parsing goes on after a fault, so the tests look
// at the errors and at the surviving entries together. Values gathers every value of a repeated
// key in file order, where Last gives the final one.
std::vector<std::string> Values(const ConfSection& s, std::string_view key) {
    std::vector<std::string> values;
    for (const ConfEntry* e : s.All(key))
        values.push_back(e->value);
    return values;
}

TEST(TessalyConf, GlobalKeysSectionsAndRepeatedKeysInOrder) {
    // The text starts with a UTF-8 byte order mark and mixes both line endings. The mark must be
    // dropped before the first line is recognised as a comment, and no carriage return may end up
    // in a value.
    const ConfFile conf = ParseConf("\xEF\xBB\xBF# facility defaults\r\n"
                                    "http_listen = 127.0.0.1\r\n"
                                    "webhook = http://a.example/x#frag\n"
                                    "\n"
                                    "  webhook=http://b.example/ \n"
                                    "exec = /usr/bin/logger -t tessaly\n"
                                    "[meter 2]\n"
                                    "channels = 3-4\n"
                                    "empty =\n"
                                    "[ meter 8 ]\n"
                                    "channels = 1\n"
                                    "[meter 2]\n"
                                    "channels = 5\n");
    EXPECT_TRUE(conf.errors.empty());
    // A '#' inside a value is data (URLs have fragments); only whole lines are comments.
    EXPECT_EQ(Values(conf.global, "webhook"),
              (std::vector<std::string>{"http://a.example/x#frag", "http://b.example/"}));
    EXPECT_EQ(conf.global.Last("exec")->value, "/usr/bin/logger -t tessaly");
    EXPECT_EQ(conf.global.Last("http_listen")->line, 2);
    // A key set only inside meter sections is not visible among the global ones.
    EXPECT_EQ(conf.global.Last("channels"), nullptr);
    // A section given twice goes on where it left off; the last value wins for Last().
    EXPECT_EQ(Values(*conf.Meter(2), "channels"), (std::vector<std::string>{"3-4", "5"}));
    EXPECT_EQ(conf.Meter(2)->Last("channels")->line, 13);
    // A key with nothing after the equals sign is an entry with an empty value, not a missing one.
    EXPECT_EQ(conf.Meter(2)->Last("empty")->value, "");
    EXPECT_EQ(conf.Meter(8)->Last("channels")->value, "1");
    // A meter without a section in the file still gets an empty one; a null pointer is returned
    // only for numbers outside 1 to 8.
    EXPECT_TRUE(conf.Meter(1)->entries.empty());
    EXPECT_EQ(conf.Meter(0), nullptr);
    EXPECT_EQ(conf.Meter(9), nullptr);
}

TEST(TessalyConf, FaultsAreReportedByLineAndTheRestStillCounts) {
    // The zero byte is added as a separate string, because a literal converted from a char pointer
    // would end at it and lose the rest.
    const ConfFile conf = ParseConf("a = 1\n"
                                    "no equals sign\n"
                                    "= 3\n"
                                    "bad key = 4\n"
                                    "[meter 9]\n"
                                    "lost = 1\n"
                                    "[meter 1]\n"
                                    "b = 2\n"
                                    "[speakers]\n"
                                    "[meter 1\n"
                                    "[meter 01x]\n"
                                    "c = 3\n"
                                    "[meter 3]\n"
                                    "nul = a" +
                                    std::string(1, '\0') +
                                    "b\n"
                                    "d = 4");
    std::vector<int> lines;
    for (const ConfError& e : conf.errors)
        lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 9, 10, 11, 14}));
    EXPECT_EQ(FormatConfError(conf.errors[3]),
              "tessaly.conf:5: unknown section [meter 9] (meters are numbered 1 to 8)");
    EXPECT_EQ(conf.global.Last("a")->value, "1");
    EXPECT_EQ(conf.Meter(1)->Last("b")->value, "2");
    // Lines under a bad header belong to no meter, never to the one before it.
    EXPECT_EQ(conf.Meter(1)->Last("c"), nullptr);
    EXPECT_EQ(conf.global.Last("lost"), nullptr);
    // The last line needs no newline.
    EXPECT_EQ(conf.Meter(3)->Last("d")->value, "4");
}

TEST(TessalyConf, LoadingIsBoundedAndAMissingFileIsEmpty) {
    TempFolder dir;
    const auto path = dir.Path() / "tessaly.conf";
    // The file does not exist yet, which is no fault: the result has neither errors nor entries.
    ConfFile conf = LoadConf(path);
    EXPECT_TRUE(conf.errors.empty());
    EXPECT_TRUE(conf.global.entries.empty());

    std::string text = "x = 1\n";
    // Pads the text to exactly the limit with one long comment line, so the largest accepted size
    // is tested while x stays readable.
    text.resize(kConfMaxBytes, '#');
    test::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    conf = LoadConf(path);
    ASSERT_TRUE(conf.errors.empty());
    EXPECT_EQ(conf.global.Last("x")->value, "1");

    // One byte over the limit, and the whole file is refused: not even the entry on its first line
    // is kept.
    text += "\n";
    test::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    conf = LoadConf(path);
    ASSERT_EQ(conf.errors.size(), 1u);
    // This fault concerns the file as a whole, so the formatted text carries no line number.
    EXPECT_EQ(FormatConfError(conf.errors[0]), "tessaly.conf: larger than 1 MiB, not read");
    EXPECT_TRUE(conf.global.entries.empty());

    // A folder or a FIFO in the file's place is refused without blocking.
    EXPECT_EQ(LoadConf(dir.Path()).errors.size(), 1u);
    const auto fifo = dir.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    conf = LoadConf(fifo);
    ASSERT_EQ(conf.errors.size(), 1u);
    EXPECT_EQ(conf.errors[0].message, "not a regular file");
}

TEST(TessalyConf, PathFollowsTheDesktopConventions) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into strings because later setenv calls may invalidate what getenv returned.
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(ConfPath(), "/cfg/tessaly/tessaly.conf");
    // A relative XDG_CONFIG_HOME is ignored, as the conventions say.
    ::setenv("XDG_CONFIG_HOME", "rel", 1);
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(ConfPath(), "/home/op/.config/tessaly/tessaly.conf");
    // A service names its file outright; an empty name counts as unset.
    ::setenv("TESSALY_CONF", "/etc/tessaly/tessaly.conf", 1);
    EXPECT_EQ(ConfPath(), "/etc/tessaly/tessaly.conf");
    ::setenv("TESSALY_CONF", "", 1);
    EXPECT_EQ(ConfPath(), "/home/op/.config/tessaly/tessaly.conf");
    ::unsetenv("TESSALY_CONF");
    // The old pointer now only tells whether the variable was set at all, so an unset one is
    // removed again instead of being left empty.
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
