// SPDX-License-Identifier: Apache-2.0
// The choice between the vendor's runtime and ours, with our runtime built as a shared
// library standing in for the vendor's, and two broken stand-ins, each put where the
// vendor's convention says to look: $NDI_RUNTIME_DIR_V6/libndi.so.6.

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ndi/runtime_selection.h"
#include "platform/ndi/tests/test_environment.h"

namespace tessaly::ndi {
namespace {

namespace fs = std::filesystem;

// A fresh folder holding `library` as libndi.so.6; empty library: an empty folder.
std::string FolderWith(const std::string& library) {
    // mkdtemp writes the unique ending over the X's in place, which is why it gets the string's
    // own buffer.
    std::string dir = ::testing::TempDir() + "tessaly-vendor-XXXXXX";
    // An empty result means failure, which the table test checks before it uses the folder.
    if (!::mkdtemp(dir.data())) return {};
    if (!library.empty()) fs::create_symlink(library, dir + "/libndi.so.6");
    return dir;
}

// Bare names go through the loader's normal search path, so this finds an installed library
// independently of the NDI_RUNTIME_DIR variables. RTLD_LOCAL keeps its symbols from being offered
// to libraries loaded later.
bool SystemHasVendorRuntime() {
    for (const char* name : {"libndi.so.6", "libndi.so.5", "libndi.so"})
        if (LibraryHandle h{::dlopen(name, RTLD_LAZY | RTLD_LOCAL)}) return true;
    return false;
}

// Each row sets up the environment, runs the selection once and compares the outcome with the
// wanted kind. Further checks depend on the kind found: the path and function table for "vendor",
// the reasons given for "own" and "refused".
TEST(RuntimeChoice, Table) {
    // The members after problem have defaults, so a row names only what differs from an accepted
    // library without warnings. The order matters because rows are filled by position.
    struct Case {
        const char* what;
        std::string library;      // put in $NDI_RUNTIME_DIR_V6 as libndi.so.6
        const char* env;          // TESSALY_NDI_RUNTIME; nullptr: not set
        const char* want;         // "own", "vendor" or "refused"
        const char* problem;      // expected in the reasons, when not vendor
        bool rejected = false;    // the library is named as rejected
        bool alsoV5 = false;      // the same library in $NDI_RUNTIME_DIR_V5 as libndi.so.5
        const char* warning = ""; // expected among the warnings
    };
    const Case cases[] = {
        {"no library", "", nullptr, "own", "libndi.so.6"},
        {"no library, vendor asked", "", "vendor", "refused", "libndi.so.6"},
        {"good stand-in", TESSALY_NDI_STANDIN, nullptr, "vendor", ""},
        {"good stand-in, auto asked", TESSALY_NDI_STANDIN, "auto", "vendor", ""},
        {"missing function", TESSALY_BROKEN_MISSING, nullptr, "own", "lacks NDIlib_recv_capture_v2",
         true},
        {"missing function, vendor asked", TESSALY_BROKEN_MISSING, "vendor", "refused",
         "NDIlib_recv_capture_v2"},
        {"initialise fails", TESSALY_BROKEN_INIT, nullptr, "own", "does not initialise", true},
        {"initialise crashes", TESSALY_BROKEN_CRASH, nullptr, "own",
         "crashed in NDIlib_initialize (SIGABRT)", true},
        // Waited for once, although it is found twice.
        {"initialise never returns", TESSALY_BROKEN_HANG, nullptr, "own",
         "NDIlib_initialize did not return within 5 s", true, true},
        {"no finder", TESSALY_BROKEN_FINDER, nullptr, "own",
         "NDIlib_find_create_v2 gives no finder", true},
        {"own asked, good stand-in there", TESSALY_NDI_STANDIN, "own", "own", ""},
        {"unknown word means auto, with a warning", TESSALY_NDI_STANDIN, "fastest", "vendor", "",
         false, false, "TESSALY_NDI_RUNTIME=fastest is not auto, own or vendor; using auto"},
    };
    const bool systemVendor = SystemHasVendorRuntime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unsetenv("NDI_RUNTIME_DIR_V5");
        // Rows without a library expect that nothing is found, which cannot hold where the system
        // has one installed.
        if (systemVendor && c.library.empty()) continue; // the vendor's own install answers
        std::string dir = FolderWith(c.library);
        ASSERT_FALSE(dir.empty());
        ::setenv("NDI_RUNTIME_DIR_V6", dir.c_str(), 1);
        std::string dir5;
        if (c.alsoV5) {
            // FolderWith only makes links named libndi.so.6, so the version 5 folder starts empty
            // and gets its link by hand. Both links lead to the same file, which is what the
            // selection has to notice.
            dir5 = FolderWith("");
            fs::create_symlink(c.library, dir5 + "/libndi.so.5");
            ::setenv("NDI_RUNTIME_DIR_V5", dir5.c_str(), 1);
        }
        if (c.env)
            ::setenv("TESSALY_NDI_RUNTIME", c.env, 1);
        else
            ::unsetenv("TESSALY_NDI_RUNTIME");

        std::vector<std::string> warnings;
        // The environment must be complete by now, since both the request and the search depend on
        // it.
        RuntimeSelection s = SelectRuntime(RequestedRuntime(&warnings));
        // A refusal is looked at first, so it takes precedence over whatever Kind() reports.
        std::string got = s.refused ? "refused" : s.Kind();
        EXPECT_EQ(got, c.want) << s.problem;
        // An empty expected text means that no warning at all may appear; otherwise exactly this
        // one must.
        if (*c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        if (got == "vendor") {
            // The path is the link inside the folder, not the library file it leads to.
            EXPECT_EQ(s.vendor->path, dir + "/libndi.so.6");
            EXPECT_EQ(s.Version(), s.vendor->version);
            EXPECT_EQ(s.Line(),
                      "NDI runtime: vendor " + s.Version() + " (" + dir + "/libndi.so.6)");
            EXPECT_EQ(s.Hint(), "");
            // The stand-in's own functions answer, not the program's copy of them.
            EXPECT_NE(s.Api().version, OwnApi().version);
            EXPECT_NE(s.Api().send_create, OwnApi().send_create);
        } else {
            // An empty expected problem is found in any string, so the row that asks for "own"
            // makes no demand on the reason here.
            EXPECT_NE(s.problem.find(c.problem), std::string::npos) << s.problem;
        }
        if (got == "own") {
            // Which library was there and why it is not used, then what is used instead.
            const std::string named = "rejected " + dir + "/libndi.so.6: " + c.problem + ";";
            // Compares two truth values, so the test fails both when a rejection is missing and
            // when one is reported without cause. For the library that fails to initialise the
            // text is "rejected <dir>/libndi.so.6: does not initialise;".
            EXPECT_EQ(s.Line().find(named) != std::string::npos, c.rejected) << s.Line();
            EXPECT_EQ(
                s.Line().rfind(c.rejected ? "NDI runtime: rejected " : "NDI runtime: own ", 0), 0u)
                << s.Line();
            // Whether or not a rejection comes first, the line closes with the runtime that is
            // really used.
            EXPECT_TRUE(s.Line().ends_with(" own " + s.Version())) << s.Line();
            // The library found under two names still counts as one rejection.
            EXPECT_EQ(s.rejected.size(), c.rejected ? 1u : 0u);
            EXPECT_NE(s.Hint().find("NDI_RUNTIME_DIR_V6"), std::string::npos);
        }
        if (c.alsoV5) {
            EXPECT_NE(s.problem.find("libndi.so.5: the same library as above"), std::string::npos)
                << s.problem;
        }
        if (got == "refused") {
            EXPECT_NE(s.Line().find("vendor's NDI runtime was asked for"), std::string::npos);
            EXPECT_NE(s.Line().find(c.problem), std::string::npos) << s.Line();
        }
        // Removes the link and the folder; the library it leads to stays, as later rows use it
        // again.
        fs::remove_all(dir);
        if (!dir5.empty()) fs::remove_all(dir5);
    }
    ::unsetenv("NDI_RUNTIME_DIR_V5");
    ::unsetenv("NDI_RUNTIME_DIR_V6");
    ::setenv("TESSALY_NDI_RUNTIME", "own", 1);
}

// Through the stand-in, the descriptors cross the boundary both ways: a sender made by
// the loaded library is found, received from and freed by it.
TEST(RuntimeChoice, StandInServesEveryCallThroughItsTable) {
    std::string dir = FolderWith(TESSALY_NDI_STANDIN);
    ::setenv("NDI_RUNTIME_DIR_V6", dir.c_str(), 1);
    // The choice is passed in directly, so TESSALY_NDI_RUNTIME plays no part here.
    RuntimeSelection s = SelectRuntime(RuntimeChoice::Vendor);
    ::unsetenv("NDI_RUNTIME_DIR_V6");
    ASSERT_TRUE(s.vendor) << s.problem;
    // A reference into the selection's table, so s has to stay alive for as long as the calls
    // below are made.
    const NdiApi& api = s.Api();

    NdiSendSettings ss;
    ss.name = "through the table";
    NdiSender* sender = api.send_create(&ss);
    ASSERT_NE(sender, nullptr);
    const NdiSource* published = api.send_get_source_name(sender);
    ASSERT_NE(published, nullptr);
    EXPECT_NE(std::string(published->name).find("(through the table)"), std::string::npos);

    NdiFindSettings fsettings;
    NdiFinder* finder = api.find_create_v2(&fsettings);
    ASSERT_NE(finder, nullptr);
    // The sender may take a moment to show up, so the list is fetched again on each try and
    // compared by full name.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            uint32_t n = 0;
            const NdiSource* list = api.find_get_current_sources(finder, &n);
            for (uint32_t i = 0; i < n; ++i)
                if (std::string(list[i].name) == published->name) return true;
            return false;
        },
        std::chrono::seconds(5)));
    api.find_destroy(finder);

    NdiRecvSettings rs;
    // Copies the descriptor the library handed out, so the same strings travel back into it. The
    // sender is kept alive until the receiver is gone.
    rs.source = *published;
    NdiReceiver* receiver = api.recv_create_v3(&rs);
    ASSERT_NE(receiver, nullptr);
    // The audio below is sent only once, so the receiver has to be connected first.
    ASSERT_TRUE(test::WaitFor([&] { return api.recv_get_no_connections(receiver) == 1; },
                              std::chrono::seconds(5)));
    std::vector<float> samples(480 * 2, 0.25f);
    NdiAudioFrame out;
    out.samples = 480;
    // In bytes: 480 samples of 4 bytes, so the second channel starts 1920 bytes into the buffer.
    out.channel_stride = 480 * 4;
    out.data = samples.data();
    out.timecode = 77;
    api.send_send_audio_v2(sender, &out);
    NdiAudioFrame in;
    NdiFrameType type = kNdiFrameNone;
    // At most 50 tries of 100 ms, about 5 s in all. Metadata that arrives ahead of the audio is
    // freed and the loop goes on.
    for (int i = 0; i < 50 && type != kNdiFrameAudio; ++i) {
        NdiMetadataFrame meta;
        type = api.recv_capture_v2(receiver, nullptr, &in, &meta, 100);
        if (type == kNdiFrameMetadata) api.recv_free_metadata(receiver, &meta);
    }
    ASSERT_EQ(type, kNdiFrameAudio);
    // Sample rate and channel count were not set on the outgoing frame, so these two lines also
    // check that its defaults cross the boundary.
    EXPECT_EQ(in.sample_rate, 48000);
    EXPECT_EQ(in.channels, 2);
    EXPECT_EQ(in.samples, 480);
    EXPECT_EQ(in.timecode, 77);
    // Index 959 is the last sample of the second channel, so a lost channel or a wrong stride
    // would show here.
    EXPECT_EQ(in.data[480 + 479], 0.25f);
    // Taken down through the same table that created them, frame first, then receiver and sender,
    // and the library as a whole last.
    api.recv_free_audio_v2(receiver, &in);
    api.recv_destroy(receiver);
    api.send_destroy(sender);
    api.destroy();
    fs::remove_all(dir);
}

} // namespace
} // namespace tessaly::ndi
