// base/core/IndentableOutput.h — a text writer that knows its line and column and indents what it prints:
// a printed character that would land left of the indentation column is preceded by tabs (up to the last
// tab stop that does not pass the column, when the format uses tabs) and spaces. Blanks, tabs and line feeds
// are written as they come. Every character goes to the target in the target's encoding. The JSON writer
// pretty-prints through one. Used by one thread at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/OutputStream.h"

#include <cstdint>

namespace base::core {

class String;

class IndentableOutput final : public Object {
public:
    struct Format {
        std::int32_t tabWidth;
        std::int32_t indentationStep;
        bool useTabs;
    };
    /// Tab width 4, step 4, indentation with tabs.
    static const Format DEFAULT_FORMAT;

    /// The format must outlive the writer. Starts at line 1, column 1, as if a line had just ended.
    explicit IndentableOutput(SmartPtr<OutputStream> target, const Format& format = DEFAULT_FORMAT);

    void close() { mTarget->close(); }
    void flush() { mTarget->flush(); }
    /// The format must outlive the writer.
    void setFormat(const Format& format) { mFormat = &format; }

    /// Characters emitted so far, indentation included, plus 1.
    std::int32_t getCharacterCount() const noexcept { return mCharacterCount; }
    std::int32_t getLine() const noexcept { return mLine; }
    std::int32_t getColumn() const noexcept { return mColumn; }
    /// The indentation column: 1 means no indentation.
    std::int32_t getIndentation() const noexcept { return mIndentation; }
    void setIndentation(std::int32_t column) noexcept { mIndentation = column; }
    void indent() noexcept { mIndentation += mFormat->indentationStep; }
    /// Never below column 1.
    void unindent() noexcept;
    /// The first tab stop right of the column; with width 4 the stops are 5, 9, 13, ...
    std::int32_t getNextTabStop(std::int32_t column) const noexcept;

    /// Where the last printed character (not a blank, tab or line feed) was written, and which it was; 0 before
    /// the first.
    std::int32_t getLastCharacterCount() const noexcept { return mLastCharacterCount; }
    std::int32_t getLastCharacterLine() const noexcept { return mLastCharacterLine; }
    std::int32_t getLastCharacterColumn() const noexcept { return mLastCharacterColumn; }
    char32_t getLastCharacter() const noexcept { return mLastCharacter; }

    void printChar(char32_t character);
    /// Writes the character without indentation and without counting it.
    void printRaw(char32_t character) { mTarget->printChar(character); }
    void print(const String& text);
    void println(const String& text);
    void space() { printChar(U' '); }
    /// A blank, but only right after a printed character.
    void separate();
    void newLine() { printChar(U'\n'); }
    void newLines(int count);
    /// Adds the line feeds missing for count consecutive line breaks after the last printed character.
    void ensureNewLines(int count);
    void ensureNewLine() { ensureNewLines(1); }
    /// Pads with tabs (when the format uses them) and spaces up to the column; nothing when already there.
    void moveToColumn(std::int32_t column);

private:
    void emit(char32_t character);

    SmartPtr<OutputStream> mTarget;
    const Format* mFormat;
    std::int32_t mCharacterCount = 1;
    std::int32_t mColumn = 1;
    std::int32_t mLine = 1;
    std::int32_t mIndentation = 1;
    std::int32_t mLineBreaks = 1;
    std::int32_t mLastCharacterCount = 0;
    std::int32_t mLastCharacterLine = 0;
    std::int32_t mLastCharacterColumn = 0;
    char32_t mLastCharacter = 0;
};

} // namespace base::core
