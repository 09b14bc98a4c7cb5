// SPDX-License-Identifier: Apache-2.0
// Where the settings files go, with HOME and XDG_CONFIG_HOME pointed at private folders.

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "meter/settings/settings_file.h"
#include "meter/settings/settings_folder.h"
#include "meter/settings/tests/file_bytes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter;
using namespace tessaly::meter::test;
using tessaly::test::ScopedEnv;
using tessaly::test::TempFolder;

namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder and follows the result from the chosen
// path to the files saved in it. The cases cover the choice of base, the ways in which no folder
// can be had, and two instances side by side. The variables are set through scoped objects, which
// must stay alive while the paths are resolved.
TEST(SettingsFolder, FollowsXdgRulesAndCreatesAPrivateFolder) {
    TempFolder dir;
    const std::string home = (dir.Path() / "home").string();
    const std::string xdg = (dir.Path() / "xdg" / "deep").string();
    const struct {
        const char* name;
        std::optional<std::string> xdgValue;
        std::filesystem::path expected;
    } cases[] = {
        {"absolute XDG", xdg, dir.Path() / "xdg" / "deep" / "tessaly"},
        {"relative XDG", std::string("relative/cfg"), dir.Path() / "home" / ".config" / "tessaly"},
        {"empty XDG", std::string(), dir.Path() / "home" / ".config" / "tessaly"},
        {"no XDG", std::nullopt, dir.Path() / "home" / ".config" / "tessaly"},
    };
    // HOME stays set for every case, so the absolute XDG case also shows that XDG_CONFIG_HOME goes
    // first.
    ScopedEnv homeEnv("HOME", home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdgValue);
        EXPECT_EQ(SettingsFolder(), c.expected);
        struct stat st {};
        ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the first two cases create a folder; the last two find the one under home that the
        // relative case made, and it must still have mode 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(SettingsFilePath("last2.kvx"), c.expected / "last2.kvx");
        // Found again once it exists.
        EXPECT_EQ(SettingsFolder(), c.expected);
    }
    // A relative value taken at its word would have created a folder below the working directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "relative"));
}

TEST(SettingsFolder, WithoutAFolderNothingIsSavedOrLoaded) {
    TempFolder dir;
    WriteBytes(dir.Path() / "plain", {1});
    const struct {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> xdg;
    } cases[] = {
        {"XDG below a plain file", dir.Path().string(), (dir.Path() / "plain" / "cfg").string()},
        {"tessaly is a plain file", std::nullopt, dir.Path().string()},
        {"no HOME, no XDG", std::nullopt, std::nullopt},
    };
    // With a plain file here mkdir reports EEXIST, and only the directory check in SettingsFolder
    // turns it down.
    WriteBytes(dir.Path() / "tessaly", {1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv homeEnv("HOME", c.home);
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(SettingsFolder(), std::filesystem::path());
        const auto path = SettingsFilePath("last.kvx");
        EXPECT_TRUE(path.empty());
        IdentFileText buffer{};
        EXPECT_EQ(SaveSettingsFile(path, SettingsBlock{}, u"x", buffer), std::nullopt);
        const SettingsLoad load = LoadSettingsFile(path, buffer);
        EXPECT_FALSE(load.block || load.identText || load.message);
    }
    // HOME is usable in the first case, yet no .config appears: an absolute XDG_CONFIG_HOME that
    // fails is not replaced by HOME.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"plain", "tessaly"}));
}

TEST(SettingsFolder, EachInstanceKeepsItsOwnFile) {
    TempFolder dir;
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", dir.Path().string());
    IdentFileText first{};
    IdentFileText second{};
    SettingsBlock a;
    a.timeout = 5;
    SettingsBlock b;
    b.timeout = 9;
    ASSERT_EQ(SaveSettingsFile(SettingsFilePath("last.kvx"), a, u"one", first), std::nullopt);
    ASSERT_EQ(SaveSettingsFile(SettingsFilePath("last2.kvx"), b, u"two", second), std::nullopt);
    // Kept as raw bytes, so that any write to the second file during the next save of the first
    // would show.
    const std::vector<uint8_t> secondFile = ReadBytes(dir.Path() / "tessaly" / "last2.kvx");

    a.okHigh = 20;
    ASSERT_EQ(SaveSettingsFile(SettingsFilePath("last.kvx"), a, u"uno", first), std::nullopt);
    EXPECT_EQ(ReadBytes(dir.Path() / "tessaly" / "last2.kvx"), secondFile);
    // Compared with a as changed above: timeout 5 from the first save and okHigh 20 from the
    // second.
    EXPECT_EQ(LoadSettingsFile(SettingsFilePath("last.kvx"), first).block, a);
    EXPECT_EQ(LoadSettingsFile(SettingsFilePath("last2.kvx"), second).block, b);
    EXPECT_EQ(Entries(dir.Path() / "tessaly"), (std::vector<std::string>{"last.kvx", "last2.kvx"}));
}

} // namespace
