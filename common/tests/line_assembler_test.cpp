// SPDX-License-Identifier: Apache-2.0
#include "common/line_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

using namespace std::string_literals;

// Feeds each chunk separately, as successive socket reads would deliver them.
std::vector<std::string> Assemble(LineAssembler& assembler,
                                  const std::vector<std::string>& chunks) {
    // Each line is copied into a string inside the callback, so the result does not depend on how
    // long the span stays valid.
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) {
        assembler.Feed(chunk,
                       [&](std::span<char> line) { lines.emplace_back(line.data(), line.size()); });
    }
    return lines;
}

struct AssemblerCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and hold only characters GoogleTest accepts there.
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// The longest line that is still handed out, and one byte more than that.
const std::string k248(248, 'a');
const std::string k249(249, 'b');

class LineAssemblerCases : public ::testing::TestWithParam<AssemblerCase> {};

TEST_P(LineAssemblerCases, HandsOutExpectedLines) {
    LineAssembler assembler;
    EXPECT_EQ(Assemble(assembler, GetParam().chunks), GetParam().lines);
}

// The limit counts kept bytes since the last line end or discard. In OverlongRunAcrossReads, 200 +
// 49 = 249 bytes of 'z' are thrown away and counting starts again, so "AM00" and "0000" form a
// normal line. Two runs of 249 vanish in the same way and leave "AB". The literals are split after
// "\x80" because a hex escape would swallow the following 'A', and the s suffix keeps the text
// after the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Rules, LineAssemblerCases,
    ::testing::Values(
        AssemblerCase{"QueryInTwoPieces", {"AM00", "0000\r\n"}, {"AM000000"}},
        AssemblerCase{"TwoLinesInOneRead", {"AM000000\r\nID000000\r\n"}, {"AM000000", "ID000000"}},
        AssemblerCase{"OnlyLineEnds", {"\r\n\r\n", "\n\r\r"}, {}},
        AssemblerCase{"AnyTerminatorMix", {"a\rb\nc\r\n\r\nd\n\r"}, {"a", "b", "c", "d"}},
        AssemblerCase{"UnterminatedLineIsHeld", {"AM000000"}, {}},
        AssemblerCase{"ControlByteDropped", {"A\x01M000000\r"}, {"AM000000"}},
        AssemblerCase{"NulAndHighBytesDropped",
                      {"\x80"
                       "A\0M"s,
                       "\xff"
                       "000000\x1f\x1b\n"},
                      {"AM000000"}},
        AssemblerCase{"SpaceAndDelKept", {" x\x7f \n"}, {" x\x7f "}},
        AssemblerCase{"MaxLengthLineHandled", {k248 + "\r"}, {k248}},
        AssemblerCase{"OverlongLineDiscarded", {k249 + "\r\n"}, {}},
        AssemblerCase{
            "OverlongRunKeepsItsTail", {std::string(249, 'z') + "AM000000\r\n"}, {"AM000000"}},
        AssemblerCase{"OverlongRunAcrossReads",
                      {std::string(200, 'z'), std::string(49, 'z') + "AM00", "0000\r\n"},
                      {"AM000000"}},
        AssemblerCase{"DiscardedInPiecesOf249", {k249 + k249 + "AB\r"}, {"AB"}},
        AssemblerCase{
            "DroppedBytesDoNotCountTowardsLength", {k248 + "\x01\x80\xfe" + "\r"}, {k248}}),
    [](const ::testing::TestParamInfo<AssemblerCase>& info) { return info.param.name; });

TEST(LineAssembler, LengthTracksPartialLineAndOverflow) {
    LineAssembler assembler;
    // Fails the test if any line is handed out, since none of these chunks holds a line end.
    auto noLine = [](std::span<char>) { FAIL() << "no line expected"; };
    assembler.Feed("AM00", noLine);
    EXPECT_EQ(assembler.Length(), 4u);
    // 4 + 244 = 248 bytes, exactly the limit, so the partial line is still held.
    assembler.Feed(std::string(244, 'x'), noLine);
    EXPECT_EQ(assembler.Length(), 248u);
    // The 249th byte discards the whole run, itself included, so the length is 0 and not 1.
    assembler.Feed("y", noLine);
    EXPECT_EQ(assembler.Length(), 0u);
}

TEST(LineAssembler, ResetDropsPartialLine) {
    LineAssembler assembler;
    EXPECT_EQ(Assemble(assembler, {"AM00"}), std::vector<std::string>{});
    // Without this the next line would come out as "AM00ID000000".
    assembler.Reset();
    EXPECT_EQ(assembler.Length(), 0u);
    EXPECT_EQ(Assemble(assembler, {"ID000000\r"}), std::vector<std::string>{"ID000000"});
}

} // namespace
} // namespace tessaly
