// SPDX-License-Identifier: Apache-2.0
#include "tools/tool_arguments.h"

#include <gtest/gtest.h>

namespace tessaly::tools {
namespace {

// Checks how the command line is split into a command and the arguments left for it. Parsing stops
// at the command, so a later --help stays in rest and the result is still Run.
TEST(ToolArguments, SplitsTheCommandFromItsArguments) {
    ToolArguments a;
    EXPECT_EQ(ParseToolArguments({"send", "--name", "x", "--help"}, a).kind,
              ParseResult::Kind::Run);
    EXPECT_EQ(a.command, "send");
    EXPECT_EQ(a.rest, (std::vector<std::string>{"--name", "x", "--help"}));

    ToolArguments h;
    EXPECT_EQ(ParseToolArguments({"help"}, h).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseToolArguments({"--help"}, h).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseToolArguments({"--version"}, h).kind, ParseResult::Kind::Version);
}

TEST(ToolArguments, RefusesMissingAndUnknownCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An option other than the known ones is refused when it stands before the command, even
    // though a valid "list" follows. Each message is compared in full.
    const Case cases[] = {
        {{}, "which command? list, send or recv"},
        {{"lsit"}, "unknown command 'lsit'"},
        {{"--wait", "1", "list"}, "unknown option '--wait'"},
    };
    for (const Case& c : cases) {
        ToolArguments a;
        const ParseResult r = ParseToolArguments(c.args, a);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
} // namespace tessaly::tools
