/*
 * Checks how IndentableOutput turns calls into text and how it keeps track of its position. The
 * output writes through a StdStringOutputStream into a string, which the tests compare with the
 * expected text. Columns count from 1, so an indentation of 9 means eight columns of blank space.
 * The default format fills that space with tabs, four columns to a stop, and adds spaces for what
 * is left over.
 */
#include "base/core/IndentableOutput.h"

#include "base/core/StdStringOutputStream.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace base::core {
namespace {

// The last value turns tabs off: with it, an indentation of 9 is written as eight spaces instead
// of two tabs.
const IndentableOutput::Format SPACES{4, 4, false};

class IndentableOutputTest : public ::testing::Test {
protected:
    // Has to stay ahead of mOutput, whose stream is built on this string and writes into it.
    std::string mText;
    IndentableOutput mOutput{makeSmart<StdStringOutputStream>(mText)};
};

TEST_F(IndentableOutputTest, Layout)
{
    // Each case gets an output of its own, so no indentation, format or position carries over.
    // Indentation is written only when a character is printed, which is why a case that just
    // starts a line ends in a bare line feed. In the blanks case the two printed spaces lead to
    // column 3, and one tab then reaches the indentation at column 5. Moving from column 2 to 11
    // takes tabs to 5 and 9 and two spaces.
    const struct {
        const char* name;
        std::function<void(IndentableOutput&)> write;
        const char* text;
    } cases[] = {
        {"indented with tabs", [](IndentableOutput& out) { out.setIndentation(9); out.print("x"); }, "\t\tx"},
        {"indented with spaces",
         [](IndentableOutput& out) { out.setFormat(SPACES); out.setIndentation(9); out.print("x"); }, "        x"},
        {"indentation off a tab stop", [](IndentableOutput& out) { out.setIndentation(7); out.print("x"); },
         "\t  x"},
        {"blanks count towards the indentation",
         [](IndentableOutput& out) { out.indent(); out.println("a"); out.print("  b c"); }, "\ta\n  \tb c"},
        {"indent and unindent",
         [](IndentableOutput& out) {
             out.indent();
             out.indent();
             out.println("{");
             out.unindent();
             out.print("}");
         },
         "\t\t{\n\t}"},
        {"separate after construction", [](IndentableOutput& out) { out.separate(); }, ""},
        {"separate after a character", [](IndentableOutput& out) { out.print("a"); out.separate(); }, "a "},
        {"separate after a space",
         [](IndentableOutput& out) { out.print("a"); out.space(); out.separate(); }, "a "},
        {"separate after a line feed",
         [](IndentableOutput& out) { out.print("a"); out.newLine(); out.separate(); }, "a\n"},
        {"ensureNewLine after a character",
         [](IndentableOutput& out) { out.print("a"); out.ensureNewLine(); out.ensureNewLine(); }, "a\n"},
        {"ensureNewLine at the start", [](IndentableOutput& out) { out.ensureNewLine(); }, ""},
        {"ensureNewLines counts the breaks already made",
         [](IndentableOutput& out) { out.println("a"); out.ensureNewLines(3); }, "a\n\n\n"},
        {"newLines", [](IndentableOutput& out) { out.print("a"); out.newLines(2); }, "a\n\n"},
        {"moveToColumn with tabs",
         [](IndentableOutput& out) { out.print("a"); out.moveToColumn(11); out.print("b"); }, "a\t\t  b"},
        {"moveToColumn with spaces",
         [](IndentableOutput& out) { out.setFormat(SPACES); out.print("a"); out.moveToColumn(4); out.print("b"); },
         "a  b"},
        {"moveToColumn to the left", [](IndentableOutput& out) { out.print("abc"); out.moveToColumn(2); }, "abc"},
        {"printRaw adds no indentation",
         [](IndentableOutput& out) { out.indent(); out.printRaw(U'x'); out.print("y"); }, "x\ty"},
    };
    for (const auto& [name, write, text] : cases) {
        mText.clear();
        IndentableOutput output(makeSmart<StdStringOutputStream>(mText));
        write(output);
        EXPECT_EQ(mText, text) << name;
    }
}

TEST_F(IndentableOutputTest, TracksPositionAndLastCharacter)
{
    EXPECT_EQ(mOutput.getCharacterCount(), 1);
    EXPECT_EQ(mOutput.getLastCharacter(), 0u);
    mOutput.indent();
    mOutput.println("ab");
    mOutput.print(String("c\xC3\xA9 "));
    EXPECT_EQ(mText, "\tab\n\tc\xC3\xA9 ");
    EXPECT_EQ(mOutput.getLine(), 2);
    EXPECT_EQ(mOutput.getColumn(), 8);
    EXPECT_EQ(mOutput.getCharacterCount(), 9);
    EXPECT_EQ(mOutput.getLastCharacter(), U'\u00E9');
    EXPECT_EQ(mOutput.getLastCharacterCount(), 7);
    EXPECT_EQ(mOutput.getLastCharacterLine(), 2);
    EXPECT_EQ(mOutput.getLastCharacterColumn(), 6);
}

TEST_F(IndentableOutputTest, TabStopsAndUnindentFloor)
{
    // Stops lie at 1, 5, 9, 13 and so on, and the answer lies strictly to the right: column 5,
    // itself a stop, gives 9.
    for (const auto& [column, stop] : {std::pair{1, 5}, {4, 5}, {5, 9}, {6, 9}, {13, 17}}) {
        EXPECT_EQ(mOutput.getNextTabStop(column), stop) << column;
    }
    // Unindenting takes off four columns but never goes below column 1, so 3 becomes 1 rather than
    // -1.
    for (const auto& [indentation, unindented] : {std::pair{1, 1}, {3, 1}, {5, 1}, {9, 5}}) {
        mOutput.setIndentation(indentation);
        mOutput.unindent();
        EXPECT_EQ(mOutput.getIndentation(), unindented) << indentation;
    }
}

} // namespace
} // namespace base::core
