// SPDX-License-Identifier: Apache-2.0
// Unknown and misplaced keys in tessaly.conf are named with their lines.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/settings/conf_keys.h"

using namespace tessaly::meter;

namespace {

// Parses short configuration texts and checks the warnings that UnknownConfKeys derives from the
// parsed result. One text mixes unknown keys with known keys in the wrong place, the other holds
// accepted keys alone.
TEST(ConfKeys, UnknownAndMisplacedKeysAreNamedWithTheirLines) {
    const ConfFile conf = ParseConf("webhook = http://127.0.0.1:1/\n"
                                    "webhok = http://127.0.0.1:2/\n"
                                    "channels = 1-4\n"
                                    "[meter 3]\n"
                                    "channels = 3-4\n"
                                    "chanels = 1\n"
                                    "http_port = 9000\n");
    std::vector<std::string> got;
    for (const ConfError& e : UnknownConfKeys(conf))
        got.push_back(FormatConfError(e));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "tessaly.conf:2: unknown key \"webhok\" (ignored)",
                       "tessaly.conf:3: \"channels\" belongs in a [meter N] section (ignored here)",
                       "tessaly.conf:6: unknown key \"chanels\" (ignored)",
                       "tessaly.conf:7: \"http_port\" belongs before the first section (ignored "
                       "here)"}));
}

TEST(ConfKeys, AFileOfKnownKeysGivesNoWarning) {
    // The first three keys must be known before any section and the rest inside a meter section;
    // moving one across the header would bring a warning.
    const ConfFile conf = ParseConf("http_listen = 127.0.0.1\nexec = /bin/true\nexec_timeout = 5\n"
                                    "[meter 1]\nchannel_mode = each\nrestore_delay = 2\n"
                                    "high_release = 3\nno_audio_after = 9\naudio_hold = 2\n"
                                    "source = studio a\n");
    EXPECT_TRUE(UnknownConfKeys(conf).empty());
}

} // namespace
