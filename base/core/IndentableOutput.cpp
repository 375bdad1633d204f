/*
 * Passes text on to a target stream while tracking line, column and consecutive line breaks.
 * Strings, line feeds and padding all go through printChar, which updates that state. Indentation
 * is lazy: blanks, tabs and line feeds never trigger it, so empty lines get no padding.
 */
#include "base/core/IndentableOutput.h"

#include "base/core/String.h"

#include <utility>

namespace base::core {

const IndentableOutput::Format IndentableOutput::DEFAULT_FORMAT{4, 4, true};

IndentableOutput::IndentableOutput(SmartPtr<OutputStream> target, const Format& format)
    : mTarget(std::move(target)), mFormat(&format)
{
}

void IndentableOutput::unindent() noexcept
{
    mIndentation = mIndentation > mFormat->indentationStep ? mIndentation - mFormat->indentationStep : 1;
}

std::int32_t IndentableOutput::getNextTabStop(std::int32_t column) const noexcept
{
    return column + mFormat->tabWidth - (column - 1) % mFormat->tabWidth;
}

void IndentableOutput::emit(char32_t character)
{
    mTarget->printChar(character);
    ++mCharacterCount;
}

void IndentableOutput::printChar(char32_t character)
{
    switch (character) {
    case U'\t':
        emit(character);
        mColumn = getNextTabStop(mColumn);
        return;
    case U' ':
        emit(character);
        ++mColumn;
        return;
    case U'\n':
        emit(character);
        mColumn = 1;
        ++mLine;
        ++mLineBreaks;
        return;
    default:
        // Recurses into printChar with tabs and blanks only; it comes first so that the recorded
        // position is the character's own, after the padding.
        moveToColumn(mIndentation);
        mLastCharacterCount = mCharacterCount;
        mLastCharacterLine = mLine;
        mLastCharacterColumn = mColumn;
        mLastCharacter = character;
        emit(character);
        ++mColumn;
        mLineBreaks = 0;
    }
}

void IndentableOutput::print(const String& text)
{
    for (const char32_t character : text) {
        printChar(character);
    }
}

void IndentableOutput::println(const String& text)
{
    print(text);
    newLine();
}

void IndentableOutput::separate()
{
    // Counts start at 1 and 0, so a fresh writer would pass the adjacency test below without this
    // guard.
    const bool emittedAnything = mCharacterCount > 1;
    if (emittedAnything && mCharacterCount == mLastCharacterCount + 1) {
        space();
    }
}

void IndentableOutput::newLines(int count)
{
    for (int line = 0; line < count; ++line) {
        newLine();
    }
}

void IndentableOutput::ensureNewLines(int count)
{
    // Blanks and tabs leave mLineBreaks alone, and it starts at 1.
    while (mLineBreaks < count) {
        newLine();
    }
}

void IndentableOutput::moveToColumn(std::int32_t column)
{
    if (mFormat->useTabs) {
        // From column 1 to 7 with width 4: one tab to 5, then two blanks, as stop 9 overshoots.
        while (mColumn < column && getNextTabStop(mColumn) <= column) {
            printChar(U'\t');
        }
    }
    while (mColumn < column) {
        printChar(U' ');
    }
}

} // namespace base::core
