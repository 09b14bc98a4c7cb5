// SPDX-License-Identifier: Apache-2.0
// The settings file against byte images built by hand from its layout, and the save's
// failures with a writer that breaks off at a chosen item.

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "meter/settings/apply_settings.h"
#include "meter/settings/settings_file.h"
#include "meter/settings/tests/file_bytes.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter;
using namespace tessaly::meter::test;
using tessaly::test::TempFolder;

namespace {

// Checks saving and loading against 136-byte images: 8 signature bytes, a 64-byte block up to
// offset 72, then 64 bytes of ident text. The helpers build such images, cut them short or change
// one byte. Failed saves are provoked by passing SaveSettingsFile a writer that stops at a chosen
// step. Besides the returned message, the tests look at the folder itself, since a failed save
// must leave neither a damaged file nor a temporary one.
void Append(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
}

// Low byte first, whatever the byte order of the host: U+4E2D becomes 2D 4E.
void AppendUnits(std::vector<uint8_t>& bytes, const std::u16string& units) {
    for (char16_t u : units)
        Append(bytes, {uint8_t(u & 0xFF), uint8_t(u >> 8)});
}

// A good file: timeout 7, everything else at its default, ident "Hi".
std::vector<uint8_t> GoodFile() {
    std::vector<uint8_t> f = {'K', 'R', 'V', 'H', 'L', 'Q', 'S', '1'};
    // Zero-fills the first 16 bytes of the block, so that the timeout starts at file offset 24.
    f.resize(24, 0);
    // Four 32-bit values, low byte first: timeout, okHigh, okLow and lowNo at offsets 24, 28, 32
    // and 36.
    Append(f, {7, 0, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0, 36, 0, 0, 0});
    // Single bytes from offset 40: swap, alertsOnAux, alertsOnMain, identOutputOn, mainDevice,
    // auxDevice, reserved38, relayFound, relayChannelA, relayChannelB, deviceCount.
    Append(f, {0, 1, 1, 0, 1, 0, 0, 0, 1, 2, 0});
    f.resize(72, 0);
    AppendUnits(f, u"Hi");
    f.resize(136, 0);
    return f;
}

// Takes the image by value, so the caller's copy stays intact for further cases. The offset must
// lie inside the image.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The size must not exceed that of the image, as the end iterator is computed without a check.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, std::size_t size) {
    return {bytes.begin(), bytes.begin() + std::ptrdiff_t(size)};
}

// Accepts everything: the sender counts as running and device codes come back unchanged, so no
// applied value is replaced by a fallback.
class NullTarget : public SettingsTarget {
public:
    void SetTimeoutSec(uint32_t) override {}
    void SetOkHighDb(uint32_t) override {}
    void SetOkLowDb(uint32_t) override {}
    void SetLowNoDb(uint32_t) override {}
    void SetIdentOutputOn(uint8_t) override {}
    bool AlertSenderRunning() override { return true; }
    int StartAlertSender() override { return 1; }
    void SetSwapRelayChannels(uint8_t) override {}
    void SetAlertsOnAux(uint8_t) override {}
    void SetAlertsOnMain(uint8_t) override {}
    uint8_t RestoreOutputDevice(Output, uint8_t code) override { return code; }
    void UpdateControls() override {}
};

TEST(SettingsFile, SavedBytesFollowTheLayoutAndLoadBack) {
    TempFolder dir;
    const auto path = dir.Path() / "last.kvx";
    SettingsBlock block;
    block.timeout = 0x01020304; // shows the byte order
    block.okHigh = 100;
    // 10000 is 0x2710 and needs two bytes, expected in the file as 10 27 00 00.
    block.okLow = 10000;
    block.lowNo = 36;
    block.swap = 1;
    block.alertsOnAux = 0;
    block.alertsOnMain = 1;
    block.identOutputOn = 1;
    block.mainDevice = 5;
    block.auxDevice = 3;
    block.reserved38 = 0xA5;
    block.relayFound = 1;
    block.relayChannelA = 2;
    block.relayChannelB = 1;
    block.deviceCount = 4;
    // The buffer still holds an earlier, longer text: its tail is written as it is.
    IdentFileText buffer{};
    for (std::size_t i = 0; i < 12; ++i)
        buffer[i] = u'X';

    EXPECT_EQ(SaveSettingsFile(path, block, u"Cam \u4e2d", buffer), std::nullopt);

    std::vector<uint8_t> expected = {'K', 'R', 'V', 'H', 'L', 'Q', 'S', '1'};
    expected.resize(24, 0);
    Append(expected, {0x04, 0x03, 0x02, 0x01, 100, 0, 0, 0, 0x10, 0x27, 0, 0, 36, 0, 0, 0});
    Append(expected, {1, 0, 1, 1, 5, 3, 0xA5, 1, 2, 1, 4});
    expected.resize(72, 0);
    AppendUnits(expected, u"Cam \u4e2d");
    // The text takes 5 units and its terminator the sixth, so of the 12 X units in the buffer the
    // last 6 remain.
    Append(expected, {0, 0});
    AppendUnits(expected, u"XXXXXX");
    expected.resize(136, 0);
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"last.kvx"});

    // A second, zeroed buffer makes sure that the loaded text comes from the file and not from
    // what the save left in the first one.
    IdentFileText fresh{};
    const SettingsLoad load = LoadSettingsFile(path, fresh);
    EXPECT_EQ(load.message, std::nullopt);
    EXPECT_EQ(load.block, block);
    EXPECT_EQ(load.identText, u"Cam \u4e2d");
}

TEST(SettingsFile, LoadOutcomes) {
    const std::vector<uint8_t> good = GoodFile();
    SettingsBlock goodBlock;
    goodBlock.timeout = 7;
    std::vector<uint8_t> longer = good;
    // Bytes past offset 136 are filled with a non-zero value to show that the load ignores them.
    longer.resize(200, 0xEE);
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> file; // none: no file at all
        std::optional<std::string> message;
        bool blockRead;
        bool textRead;
    };
    // The sizes sit on the edges of the three parts: 7 is one short of the signature, 71 one short
    // of the block's end, and 135 one short of the text's end. A missing file gives no message,
    // while an empty one is an unrecognised type.
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, false, false},
        {"empty", std::vector<uint8_t>{}, "Unrecognised file type", false, false},
        {"7 bytes", Prefix(good, 7), "Unrecognised file type", false, false},
        {"first byte", Patched(good, 0, 'k'), "Unrecognised file type", false, false},
        {"last digit", Patched(good, 7, '2'), "Unrecognised file type", false, false},
        {"signature only", Prefix(good, 8), "Something went wrong reading data", false, false},
        {"63 block bytes", Prefix(good, 71), "Something went wrong reading data", false, false},
        {"72 bytes", Prefix(good, 72), "Something went wrong reading NDI alert text", true, false},
        {"135 bytes", Prefix(good, 135), "Something went wrong reading NDI alert text", true,
         false},
        {"136 bytes", good, std::nullopt, true, true},
        {"200 bytes", longer, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto path = dir.Path() / "last.kvx";
        if (c.file) WriteBytes(path, *c.file);
        IdentFileText buffer{};
        const SettingsLoad load = LoadSettingsFile(path, buffer);
        if (c.message)
            EXPECT_EQ(load.message, (SettingsMessage{*c.message, "Load File"}));
        else
            EXPECT_EQ(load.message, std::nullopt);
        // Block and text are judged separately: a file of 72 bytes yields a usable block together
        // with a message about the text.
        EXPECT_EQ(load.block, c.blockRead ? std::optional(goodBlock) : std::nullopt);
        EXPECT_EQ(load.identText, c.textRead ? std::optional<std::u16string>(u"Hi") : std::nullopt);
    }
}

// Writes half of the chosen item, as a full disk would, and reports the failure.
ItemWriter FailingAt(SaveStep failing) {
    // The step is captured by value, since the returned writer is called after FailingAt has
    // ended.
    return [failing](int fd, SaveStep step, std::span<const uint8_t> item) {
        if (step != failing) return WriteWholeItem(fd, step, item);
        // The half item really reaches the descriptor, 32 bytes of a 64-byte item, so the save has
        // partial data to clean up.
        WriteWholeItem(fd, step, item.first(item.size() / 2));
        return false;
    };
}

TEST(SettingsFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const struct {
        SaveStep step;
        const char* message;
    } cases[] = {
        {SaveStep::Signature, "Problem initiating file save"},
        {SaveStep::Block, "Problem occurred - config data not saved"},
        {SaveStep::Text, "Problem occurred - NDI alert text not saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempFolder dir;
        const auto path = dir.Path() / "last.kvx";
        const std::vector<uint8_t> old = GoodFile();
        WriteBytes(path, old);
        SettingsBlock changed;
        // A changed field makes the new content differ from the old, so an overwrite could not
        // pass unnoticed.
        changed.okHigh = 3;
        IdentFileText buffer{};
        EXPECT_EQ(SaveSettingsFile(path, changed, u"New", buffer, FailingAt(c.step)),
                  (SettingsMessage{c.message, "Save File"}));
        // The old bytes survive a failure at any of the three steps, so the target must not be
        // touched before the last item has been written.
        EXPECT_EQ(ReadBytes(path), old);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"last.kvx"});

        // Without an old file, nothing at all is left.
        std::filesystem::remove(path);
        // Here the optional only has to hold a message; its text was compared above.
        EXPECT_TRUE(SaveSettingsFile(path, changed, u"New", buffer, FailingAt(c.step)));
        EXPECT_TRUE(Entries(dir.Path()).empty());
    }
}

TEST(SettingsFile, FileThatCannotBeWrittenInPlaceIsKeptSilently) {
    using std::filesystem::perms;
    // The lambdas must stay without captures, or they would not convert to the plain function
    // pointer.
    const struct {
        const char* what;
        void (*make)(const std::filesystem::path&);
    } cases[] = {
        {"read-only",
         [](const auto& p) {
             WriteBytes(p, GoodFile());
             std::filesystem::permissions(p, perms::owner_read | perms::group_read);
         }},
        {"mode 000",
         [](const auto& p) {
             WriteBytes(p, GoodFile());
             std::filesystem::permissions(p, perms::none);
         }},
        {"folder",
         [](const auto& p) {
             std::filesystem::create_directory(p);
             WriteBytes(p / "inside", {1});
         }},
        {"pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const auto path = dir.Path() / "last.kvx";
        c.make(path);
        // Taken before the save, because replacing the path by a new regular file would change its
        // type or its permissions.
        const auto before = std::filesystem::status(path);
        IdentFileText buffer{};
        SettingsBlock changed;
        changed.okHigh = 3;
        EXPECT_EQ(SaveSettingsFile(path, changed, u"New", buffer), std::nullopt);
        EXPECT_EQ(std::filesystem::status(path).type(), before.type());
        EXPECT_EQ(std::filesystem::status(path).permissions(), before.permissions());
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"last.kvx"});
        // Keeps the folder and the pipe out: opening a pipe for reading would wait for a writer.
        if (std::filesystem::is_regular_file(path)) {
            // A file of mode 000 cannot be read back until its owner gets read permission. This
            // has to follow the permission check above, which it would otherwise upset.
            std::filesystem::permissions(path, perms::owner_read);
            EXPECT_EQ(ReadBytes(path), GoodFile());
        }
    }
}

TEST(SettingsFile, LoadNeitherWaitsForAPipeNorReadsAFolder) {
    TempFolder dir;
    const auto pipe = dir.Path() / "last.kvx", folder = dir.Path() / "last2.kvx";
    // Nothing ever opens the writing end, so a plain blocking open for reading would never return.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    IdentFileText buffer{};
    for (const auto& path : {pipe, folder}) {
        const SettingsLoad load = LoadSettingsFile(path, buffer); // would hang in open()
        // Neither counts as an error: the result is as empty as for a missing file.
        EXPECT_FALSE(load.block || load.identText || load.message) << path;
    }
}

TEST(SettingsFile, LoadRemovesOnlyThisFilesStaleTemporaryFiles) {
    TempFolder dir;
    const auto path = dir.Path() / "last.kvx";
    WriteBytes(path, GoodFile());
    // Only a leading dot, the full file name, a dot and exactly six characters match. The other
    // three names miss by belonging to last2.kvx, by a suffix of seven characters, and by lacking
    // the leading dot.
    for (const char* name : {".last.kvx.Ab12Cd", ".last.kvx.zzzzzz", ".last2.kvx.Ab12Cd",
                             ".last.kvx.longer1", "last.kvx.Ab12Cd"})
        WriteBytes(dir.Path() / name, {1, 2});
    IdentFileText buffer{};
    EXPECT_TRUE(LoadSettingsFile(path, buffer).identText);
    EXPECT_EQ(Entries(dir.Path()),
              (std::vector<std::string>{".last.kvx.longer1", ".last2.kvx.Ab12Cd", "last.kvx",
                                        "last.kvx.Ab12Cd"}));
}

TEST(SettingsFile, FileThatCannotBeCreatedSavesNothingSilently) {
    TempFolder dir;
    IdentFileText buffer{};
    const auto inMissingFolder = dir.Path() / "missing" / "last.kvx";
    EXPECT_EQ(SaveSettingsFile(inMissingFolder, SettingsBlock{}, u"x", buffer), std::nullopt);
    // Saving does not create parent folders; that is left to SettingsFolder.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
    // An empty path is what SettingsFilePath returns when there is no folder, so save and load
    // must both take it quietly.
    EXPECT_EQ(SaveSettingsFile({}, SettingsBlock{}, u"x", buffer), std::nullopt);
    const SettingsLoad load = LoadSettingsFile({}, buffer);
    EXPECT_FALSE(load.block || load.identText || load.message);
}

TEST(SettingsFile, ReservedByteSurvivesLoadApplyAndSave) {
    TempFolder dir;
    const auto path = dir.Path() / "last.kvx";
    // File offset 46 is the 8 signature bytes plus block offset 38, the place of reserved38.
    const std::vector<uint8_t> file = Patched(GoodFile(), 46, 0x5A);
    WriteBytes(path, file);
    IdentFileText buffer{};
    const SettingsLoad load = LoadSettingsFile(path, buffer);
    ASSERT_TRUE(load.block && load.identText);

    SettingsBlock live;
    NullTarget target;
    ApplySettingsBlock(*load.block, live, target);
    EXPECT_EQ(SaveSettingsFile(path, live, *load.identText, buffer), std::nullopt);
    // The whole file can match because GoodFile holds default values for relay and device count,
    // which applying does not copy from the loaded block.
    EXPECT_EQ(ReadBytes(path), file);
}

TEST(SettingsFile, IdentTextStaysWithin31Characters) {
    TempFolder dir;
    const auto path = dir.Path() / "last.kvx";
    // A text block of 32 units without a zero unit.
    std::vector<uint8_t> file = Prefix(GoodFile(), 72);
    // 32 units fill all 64 bytes of the text part, leaving no room for a terminator; the load then
    // returns 31 of them.
    AppendUnits(file, std::u16string(32, u'A'));
    WriteBytes(path, file);
    IdentFileText buffer{};
    EXPECT_EQ(LoadSettingsFile(path, buffer).identText, std::u16string(31, u'A'));

    // A 40-character text is cut so that the last unit stays the terminator.
    std::u16string forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(char16_t(u'a' + i % 26));
    IdentFileText fresh{};
    EXPECT_EQ(SaveSettingsFile(path, SettingsBlock{}, forty, fresh), std::nullopt);
    const std::vector<uint8_t> saved = ReadBytes(path);
    ASSERT_EQ(saved.size(), 136u);
    // Unit 31 sits at 72 + 2 * 31 = 134, so these two bytes are the terminator; units 0 to 30 hold
    // the text.
    EXPECT_EQ(saved[134], 0);
    EXPECT_EQ(saved[135], 0);
    EXPECT_EQ(LoadSettingsFile(path, fresh).identText, forty.substr(0, 31));
}

} // namespace
