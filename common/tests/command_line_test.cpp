// SPDX-License-Identifier: Apache-2.0
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// A table with one option of each kind, recording what it took.
struct Recorder {
    // Filled by the option handlers. A test that looks for an empty name is checking that the
    // handler never ran.
    std::string name;
    bool flag = false;
    std::vector<std::string> words;

    // Builds a new table on each call. The handlers capture this, so the Recorder must outlive the
    // returned line. With withWords false, takeWord stays empty, and a plain word is then a usage
    // error unless wordEndsOptions is set.
    CommandLine Line(bool withWords, bool wordEndsOptions = false) {
        CommandLine line;
        line.program = "prog";
        line.synopsis = "[OPTIONS]";
        line.options = {
            {"--name", "TEXT", "a name",
             [this](const std::string& v) -> std::string {
                 // A handler refuses a value by returning text, which comes back unchanged as the
                 // error of the result; an empty string means the value was taken.
                 if (v == "bad") return "bad --name";
                 name = v;
                 return {};
             }},
            {"--flag", "", "a flag",
             [this](const std::string&) -> std::string {
                 flag = true;
                 return {};
             }},
        };
        if (withWords)
            line.takeWord = [this](const std::string& w) -> std::string {
                words.push_back(w);
                return {};
            };
        line.wordEndsOptions = wordEndsOptions;
        return line;
    }
};

TEST(CommandLine, TakesValuesInBothSpellingsAndFlags) {
    Recorder r;
    // "a b" is one argument, so its space survives. "w1" is taken between two options, and after
    // "--" even "--x" counts as a word.
    auto result = ParseCommandLine(r.Line(true), {"--name", "a b", "w1", "--flag", "--", "--x"});
    EXPECT_EQ(result.kind, ParseResult::Kind::Run);
    EXPECT_EQ(r.name, "a b");
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.words, (std::vector<std::string>{"w1", "--x"}));

    Recorder eq;
    // Only the first '=' separates name from value, so the rest, "x=y", arrives whole.
    EXPECT_EQ(ParseCommandLine(eq.Line(false), {"--name=x=y"}).kind, ParseResult::Kind::Run);
    EXPECT_EQ(eq.name, "x=y");
}

TEST(CommandLine, HelpAndVersionWinWhereverTheyStand) {
    Recorder r;
    EXPECT_EQ(ParseCommandLine(r.Line(false), {"--flag", "-h"}).kind, ParseResult::Kind::Help);
    EXPECT_EQ(ParseCommandLine(r.Line(false), {"--version"}).kind, ParseResult::Kind::Version);
}

TEST(CommandLine, UsageErrorsSayWhatIsWrongInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An unknown option is named without its value: "--nope=1" reports '--nope'. "--" is accepted
    // by itself; the word after it fails, because this table has no takeWord.
    const Case cases[] = {
        {{"--nope"}, "unknown option '--nope'"},
        {{"--nope=1"}, "unknown option '--nope'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--name"}, "--name needs a value (TEXT)"},
        {{"--name", "bad"}, "bad --name"},
        {{"--flag=1"}, "--flag takes no value"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--flag", "--", "extra"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        // A fresh Recorder keeps one case's values out of the next.
        Recorder r;
        auto result = ParseCommandLine(r.Line(false), c.args);
        EXPECT_EQ(result.kind, ParseResult::Kind::UsageError) << c.error;
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(CommandLine, AWordCanEndTheOptions) {
    Recorder r;
    // "send" is the first plain word, so parsing stops there. It and everything after it go to
    // rest in order, which is why "--name x" leaves name empty.
    auto result = ParseCommandLine(r.Line(false, true), {"--flag", "send", "--name", "x"});
    EXPECT_EQ(result.kind, ParseResult::Kind::Run);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(result.rest, (std::vector<std::string>{"send", "--name", "x"}));
}

TEST(CommandLine, HelpListsEveryOptionAndErrorsPointToIt) {
    Recorder r;
    const std::string help = HelpText(r.Line(false));
    EXPECT_NE(help.find("Usage: prog [OPTIONS]"), std::string::npos);
    EXPECT_NE(help.find("--name TEXT  a name"), std::string::npos);
    EXPECT_NE(help.find("--flag"), std::string::npos);
    // The Recorder's table has no --version entry, so HelpText has to add it by itself.
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_EQ(UsageErrorText("prog", "bad"),
              "prog: bad\nTry 'prog --help' for more information.\n");
}

} // namespace
} // namespace tessaly
