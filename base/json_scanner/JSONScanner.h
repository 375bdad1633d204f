// base/json_scanner/JSONScanner.h — splits JSON text read from an input stream into tokens, one at a time, with
// the position of each token for error messages and a mark-and-reset look-ahead. It accepts more than strict
// JSON: bare words are string literals, numbers may have leading zeros and a fraction or exponent without
// digits, and every integer comes as the narrowest of byte, int16, int32 and int64 that holds it. A scanner is
// used by one thread at a time; tokens never change and may be kept after the scanner has moved on (the
// scanner refills only a token that nobody else holds).
#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/json_scanner/JSONException.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace base::json_scanner {

// Final, so that calls through a JSONScanner (every caller's way) are direct and getToken() inlines.
class JSONScanner final : public core::Object {
    /// A String made when first asked for, by whichever thread asks first while the others wait, so that a
    /// token kept and shared stays safe to read. Cleared and set only by a sole owner.
    class LazyString {
    public:
        /// owner is the token that holds this String; make(string, room) sets the String (String::assign with
        /// room, so that a refilled token writes its new text over the buffer of its last one where nobody else
        /// shares it).
        template <typename Make>
        const core::String& get(const core::Object& owner, Make make) const
        {
            // Pairs with the release store in build(): the String is complete when READY is seen.
            if (mState.load(std::memory_order_acquire) != READY) {
                if (owner.getRefCount() == 1) {
                    // The one holder's thread asks, and nobody else can: no claim needed. A holder who let go
                    // since finished its own build first (its release of the token orders it before this).
                    make(mString, mRoom);
                    // Relaxed: a SmartPtr handed to another thread publishes it.
                    mState.store(READY, std::memory_order_relaxed);
                } else {
                    build(make);
                }
            }
            return mString;
        }
        /// The String is kept for its buffer, and made again when next asked for.
        void clear() noexcept
        {
            // Relaxed: only a sole owner clears; handing the token to another thread publishes it.
            mState.store(PENDING, std::memory_order_relaxed);
        }

    private:
        static constexpr std::uint8_t PENDING = 0;
        static constexpr std::uint8_t MAKING = 1;
        static constexpr std::uint8_t READY = 2;

        template <typename Make>
        void build(Make make) const;

        mutable std::atomic<std::uint8_t> mState{PENDING};
        mutable core::String mString;
        // The room of mString's buffer, for String::assign.
        mutable std::int32_t mRoom = 0;
    };

    /// The characters of a token as scanned: a byte each while all are below U+0100, as nearly all text is, so
    /// that the input's ASCII bytes are copied and widened once, as the String is made of them; UTF-32 from the
    /// first character above on. The common steps are inline, growing and widening are not, so that the steps
    /// stay small where they are inlined.
    class Characters : private core::NonCopyable {
    public:
        Characters() noexcept = default;
        std::size_t size() const noexcept { return mWide ? mUnits.size() : mByteCount; }
        /// The characters while none is wide.
        std::string_view bytes() const noexcept
        {
            return std::string_view(reinterpret_cast<const char*>(mBytes.get()), mByteCount);
        }
        void clear() noexcept
        {
            mByteCount = 0;
            mUnits.clear();
            mWide = false;
        }
        void push_back(char32_t character)
        {
            if (!mWide && character < 0x100 && mByteCount != mByteCapacity) {
                mBytes[mByteCount++] = static_cast<std::uint8_t>(character);
            } else {
                pushSlow(character);
            }
        }
        /// Appends bytes that are characters below U+0100 each.
        void append(const std::uint8_t* begin, const std::uint8_t* end)
        {
            const auto count = static_cast<std::size_t>(end - begin);
            if (!mWide && mByteCapacity - mByteCount > count) {
                std::memcpy(mBytes.get() + mByteCount, begin, count);
                mByteCount += count;
            } else {
                appendSlow(begin, end);
            }
        }
        void assign(const std::uint8_t* begin, const std::uint8_t* end)
        {
            clear();
            append(begin, end);
        }
        /// Appends the characters [begin, end) of other, which is not this one.
        void append(const Characters& other, std::size_t begin, std::size_t end);
        void swap(Characters& other) noexcept
        {
            mBytes.swap(other.mBytes);
            std::swap(mByteCount, other.mByteCount);
            std::swap(mByteCapacity, other.mByteCapacity);
            mUnits.swap(other.mUnits);
            std::swap(mWide, other.mWide);
        }
        /// The String of the length characters from begin on, as String::assign makes it over room.
        void assignTo(core::String& string, std::size_t begin, std::size_t length, std::int32_t& room) const
        {
            const auto count = static_cast<std::int32_t>(length);
            if (mWide) {
                string.assign(mUnits.data() + begin, count, room);
            } else {
                string.assign(mBytes.get() + begin, count, room);
            }
        }

    private:
        void pushSlow(char32_t character);
        void appendSlow(const std::uint8_t* begin, const std::uint8_t* end);
        void reserveBytes(std::size_t count);
        void widen();

        std::unique_ptr<std::uint8_t[]> mBytes;
        std::size_t mByteCount = 0;
        std::size_t mByteCapacity = 0;
        std::vector<char32_t> mUnits;
        bool mWide = false;
    };

public:
    /// Where a character stands. Line and column count from 1, columns follow tab stops every four columns; the
    /// offset counts the characters (not bytes) before it.
    struct Position {
        std::int32_t line = 1;
        std::int32_t column = 1;
        std::int32_t offset = 0;

        bool operator==(const Position&) const = default;
    };

    class Token : public core::Object {
    public:
        explicit Token(const Position& start) noexcept : mStart(start) {}

        const Position& getStartPosition() const noexcept { return mStart; }
        virtual Position getEndPosition() const = 0;
        virtual const core::String& getText() const = 0;
        /// How messages name the kind of token: one of the KIND_NAME constants of the token classes.
        virtual const core::String& getKindName() const = 0;

    protected:
        /// A token that its scanner lent out goes back to the scanner when its last holder lets go, unless the
        /// scanner has gone meanwhile.
        bool prepareForDeletion() override;

    private:
        // The scanner refills a token of its own that nobody else holds any more, instead of making another;
        // each class's refill takes what its constructor takes.
        friend class JSONScanner;
        void refill(const Position& start) noexcept { mStart = start; }

        /// Where a token stands with the scanner that made it, when others held it as it stopped being current.
        /// Each change is a plain store, made by one thread while no other can make one: the scanner's while it
        /// holds a reference of its own (lending, giving up) or after the holders are done (taking back), the
        /// last holder's as its release reaches zero.
        enum Lending : std::uint8_t {
            NOT_LENT,
            // The scanner waits for the holders to let go, to refill it then.
            LENT,
            // The holders let go: the scanner owns it, at a reference count of 0.
            RETURNED,
            // The scanner has gone or given up on it: the last holder deletes it.
            ORPHANED,
        };

        Position mStart;
        std::atomic<std::uint8_t> mLending{NOT_LENT};
    };

    /// A token of one character, or the end of the input: it ends where it starts.
    class SingleCharToken : public Token {
    public:
        using Token::Token;
        Position getEndPosition() const override { return getStartPosition(); }
    };

    template <char CHARACTER>
    class PunctuationToken final : public SingleCharToken {
    public:
        static inline const core::String TEXT{std::array<char, 2>{CHARACTER, 0}.data()};
        static inline const core::String KIND_NAME{std::array<char, 4>{'\'', CHARACTER, '\'', 0}.data()};

        using SingleCharToken::SingleCharToken;
        const core::String& getText() const override { return TEXT; }
        const core::String& getKindName() const override { return KIND_NAME; }
    };
    using OpenBraceToken = PunctuationToken<'{'>;
    using CloseBraceToken = PunctuationToken<'}'>;
    using OpenSquareBracketToken = PunctuationToken<'['>;
    using CloseSquareBracketToken = PunctuationToken<']'>;
    using ColonToken = PunctuationToken<':'>;
    using CommaToken = PunctuationToken<','>;

    /// The end of the input; its text is empty.
    class EOSToken final : public SingleCharToken {
    public:
        static const core::String KIND_NAME;

        using SingleCharToken::SingleCharToken;
        const core::String& getText() const override { return core::String::EMPTY; }
        const core::String& getKindName() const override { return KIND_NAME; }
    };

    /// A token whose end lies elsewhere than its start: the character after a word or number, the closing
    /// quote of a quoted string.
    class MultiCharToken : public Token {
    public:
        MultiCharToken(const Position& start, const Position& end) noexcept : Token(start), mEnd(end) {}
        Position getEndPosition() const override { return mEnd; }

    private:
        friend class JSONScanner;
        void refill(const Position& start, const Position& end) noexcept
        {
            Token::refill(start);
            mEnd = end;
        }

        Position mEnd;
    };

    class LiteralToken : public MultiCharToken {
    public:
        using MultiCharToken::MultiCharToken;
    };

    /// A quoted string (the text as written, quotes and escapes included) or a bare word (text and value alike).
    class StringLiteralToken final : public LiteralToken {
    public:
        static const core::String KIND_NAME;

        /// characters are the text, taken (characters gets empty buffers); the value is either the piece of them
        /// from valueBegin on (a bare word is its own value) or, with decoded, characters of its own (a quoted
        /// string's escapes decoded).
        StringLiteralToken(const Position& start, const Position& end, Characters& characters,
                           std::size_t valueBegin, std::size_t valueLength, const Characters* decoded);
        const core::String& getText() const override;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual const core::String& getValue() const;

    private:
        friend class JSONScanner;
        /// As the constructor, but characters gets buffers of this token's to reuse.
        void refill(const Position& start, const Position& end, Characters& characters, std::size_t valueBegin,
                    std::size_t valueLength, const Characters* decoded);
        void keepValue(std::size_t valueBegin, std::size_t valueLength, const Characters* decoded);

        // The characters as scanned: the text, then the value when it is no piece of the text. Each String is
        // made from them when first asked for: a reader asks for values, a message for texts, rarely both.
        Characters mCharacters;
        std::size_t mTextLength = 0;
        std::size_t mValueBegin = 0;
        std::size_t mValueLength = 0;
        LazyString mText;
        LazyString mValue;
    };

    class BooleanLiteralToken final : public LiteralToken {
    public:
        static const core::String KIND_NAME;

        BooleanLiteralToken(const Position& start, const Position& end, bool value) noexcept;
        const core::String& getText() const override;
        const core::String& getKindName() const override { return KIND_NAME; }
        bool getValue() const noexcept { return mValue; }

    private:
        friend class JSONScanner;
        void refill(const Position& start, const Position& end, bool value) noexcept
        {
            MultiCharToken::refill(start, end);
            mValue = value;
        }

        bool mValue;
    };

    class NullToken final : public LiteralToken {
    public:
        static const core::String KIND_NAME;

        using LiteralToken::LiteralToken;
        const core::String& getText() const override;
        const core::String& getKindName() const override { return KIND_NAME; }
    };

    class NumericLiteralToken : public LiteralToken {
    public:
        static const core::String KIND_NAME;

        using LiteralToken::LiteralToken;
    };

    /// A number with a fraction or an exponent; its text is the number as written.
    class RealLiteralToken final : public NumericLiteralToken {
    public:
        static const core::String KIND_NAME;

        /// characters are the text, taken (characters gets empty buffers).
        RealLiteralToken(const Position& start, const Position& end, Characters& characters, double value) noexcept;
        /// Made when first asked for: readers ask for the value, messages for the text.
        const core::String& getText() const override;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual float getFloatValue() const { return static_cast<float>(mValue); }
        virtual double getDoubleValue() const { return mValue; }

    private:
        friend class JSONScanner;
        /// As the constructor, but characters gets buffers of this token's to reuse.
        void refill(const Position& start, const Position& end, Characters& characters, double value) noexcept
        {
            MultiCharToken::refill(start, end);
            mCharacters.swap(characters);
            mValue = value;
            mText.clear();
        }

        Characters mCharacters;
        double mValue;
        LazyString mText;
    };

    class IntegerLiteralToken : public NumericLiteralToken {
    public:
        static const core::String KIND_NAME;

        using NumericLiteralToken::NumericLiteralToken;
    };

    /// An integer; its text is the value in decimal. The scanner makes the narrowest subclass whose range holds
    /// the value, so a test for a class also accepts the narrower ones.
    class Int64LiteralToken : public IntegerLiteralToken {
    public:
        static const core::String KIND_NAME;

        Int64LiteralToken(const Position& start, const Position& end, std::int64_t value) noexcept;
        /// Made when first asked for: readers ask for the value, messages for the text.
        const core::String& getText() const override;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual float getFloatValue() const { return static_cast<float>(mValue); }
        virtual double getDoubleValue() const { return static_cast<double>(mValue); }
        virtual std::int64_t getInt64Value() const { return mValue; }

    private:
        friend class JSONScanner;
        void refill(const Position& start, const Position& end, std::int64_t value) noexcept
        {
            MultiCharToken::refill(start, end);
            mValue = value;
            mDecimal.clear();
        }

        std::int64_t mValue;
        LazyString mDecimal;
    };

    class Int32LiteralToken : public Int64LiteralToken {
    public:
        static const core::String KIND_NAME;

        using Int64LiteralToken::Int64LiteralToken;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual std::int32_t getInt32Value() const { return static_cast<std::int32_t>(getInt64Value()); }
    };

    class Int16LiteralToken : public Int32LiteralToken {
    public:
        static const core::String KIND_NAME;

        using Int32LiteralToken::Int32LiteralToken;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual std::int16_t getInt16Value() const { return static_cast<std::int16_t>(getInt64Value()); }
    };

    class ByteLiteralToken final : public Int16LiteralToken {
    public:
        static const core::String KIND_NAME;

        using Int16LiteralToken::Int16LiteralToken;
        const core::String& getKindName() const override { return KIND_NAME; }
        virtual std::int8_t getByteValue() const { return static_cast<std::int8_t>(getInt64Value()); }
    };

    /// Malformed text, found where the scanner stood: the offset and line of the current character.
    class Exception : public JSONException {
    public:
        Exception(const core::String& message, std::int32_t offset, std::int32_t line);
        Exception* clone() const override { return new Exception(*this, CloneTag{}); }
        virtual std::int32_t getOffset() const { return mOffset; }
        virtual std::int32_t getLine() const { return mLine; }

    protected:
        Exception(const Exception& other, CloneTag tag);

    private:
        std::int32_t mOffset;
        std::int32_t mLine;
    };

    class UnrecognizedTokenException : public Exception {
    public:
        /// "Unrecognized token <character> at <line> offset <offset>"
        UnrecognizedTokenException(char32_t character, std::int32_t offset, std::int32_t line);
        UnrecognizedTokenException* clone() const override;
        virtual char32_t getCharacter() const { return mCharacter; }

    protected:
        UnrecognizedTokenException(const UnrecognizedTokenException& other, CloneTag tag);

    private:
        char32_t mCharacter;
    };

    class UnknownEscapeCharacterException : public Exception {
    public:
        /// "Unknown escape character in string literal at <offset> line <line>"
        UnknownEscapeCharacterException(char32_t character, std::int32_t offset, std::int32_t line);
        UnknownEscapeCharacterException* clone() const override;
        virtual char32_t getCharacter() const { return mCharacter; }

    protected:
        UnknownEscapeCharacterException(const UnknownEscapeCharacterException& other, CloneTag tag);

    private:
        char32_t mCharacter;
    };

    class UnterminatedStringException : public Exception {
    public:
        /// "Unterminated string on line <line> offset <offset>"
        UnterminatedStringException(std::int32_t offset, std::int32_t line);
        UnterminatedStringException* clone() const override;

    protected:
        UnterminatedStringException(const UnterminatedStringException& other, CloneTag tag);
    };

    /// Reads the first character and scans the first token, so the new scanner already holds it; malformed
    /// text at the start throws from here as from nextToken().
    explicit JSONScanner(core::SmartPtr<core::InputStream> input);
    /// Lent tokens still held elsewhere stay with their holders.
    ~JSONScanner() override;

    virtual void close();
    virtual core::SmartPtr<Token> getToken() const { return mToken; }
    /// The current token for a look that ends before the next nextToken() or reset(): a token that nobody
    /// holds by then may be refilled with the next one. Keep getToken() to hold on to it.
    const Token& currentToken() const noexcept { return *mToken; }
    /// Makes the next token current: while a reset is being replayed, the next recorded one without reading;
    /// else one scanned from the stream (the end-of-stream token, again and again, once the input is over).
    /// Malformed text throws a JSONScanner::Exception, or NumberFormatException for a \u escape that is no
    /// hexadecimal number; failures of the stream other than its end (undecodable bytes) pass through. After a
    /// failure the scanner has no current token and is not used again.
    virtual void nextToken();
    virtual bool isMarked() const;
    /// Remembers the current token; marks nest.
    virtual void mark();
    /// Makes the token of the last mark current again and drops the mark; the following nextToken() calls
    /// replay the tokens seen since before they read new text.
    virtual void reset();
    /// Drops the last mark and goes on from the current token.
    virtual void unmark();

private:
    static constexpr std::int64_t TAB_WIDTH = 4;

    /// The concrete token classes, each with a spare token to refill.
    enum class Kind : std::uint8_t {
        OPEN_BRACE,
        CLOSE_BRACE,
        OPEN_SQUARE_BRACKET,
        CLOSE_SQUARE_BRACKET,
        COLON,
        COMMA,
        END_OF_STREAM,
        STRING_LITERAL,
        BOOLEAN_LITERAL,
        NULL_LITERAL,
        REAL_LITERAL,
        INT64_LITERAL,
        INT32_LITERAL,
        INT16_LITERAL,
        BYTE_LITERAL,
        // A token replayed from the history, which is not put back as a spare.
        NONE,
    };

    /// An escape of a quoted string: where its backslash stands among the token's characters, how many
    /// characters it spans and the character it stands for.
    struct Escape {
        std::size_t index;
        std::size_t length;
        char32_t character;
    };

    /// The column after a tab at the column.
    static constexpr std::int64_t tabStopAfter(std::int64_t column) noexcept
    {
        return ((column - 1) & ~(TAB_WIDTH - 1)) + TAB_WIDTH + 1;
    }

    /// A position kept wide, so that counting needs no overflow checks; it stops at the largest int32 where it
    /// is handed out.
    struct Counters {
        std::int64_t line = 1;
        std::int64_t column = 1;
        std::int64_t offset = 0;

        void moveAfter(char32_t consumed) noexcept
        {
            static_assert((TAB_WIDTH & (TAB_WIDTH - 1)) == 0, "tab stops are found by masking");
            ++offset;
            if (consumed == U'\n') {
                ++line;
                column = 1;
            } else if (consumed == U'\t') {
                column = tabStopAfter(column);
            } else {
                ++column;
            }
        }
        Position saturated() const noexcept
        {
            // Each character moves the line by one at most and the column by a tab's width at most, so up to
            // this offset every field is in range.
            if (offset <= (INT32_MAX - 1) / TAB_WIDTH) {
                return {static_cast<std::int32_t>(line), static_cast<std::int32_t>(column),
                        static_cast<std::int32_t>(offset)};
            }
            const auto narrow = [](std::int64_t value) {
                return static_cast<std::int32_t>(value < INT32_MAX ? value : INT32_MAX);
            };
            return {narrow(line), narrow(column), narrow(offset)};
        }
    };

    Position position() const noexcept { return mCounters.saturated(); }
    void advance()
    {
        // The common step inline: an ASCII character that follows in the buffer.
        const std::uint8_t* next = mCursor + mCharLength;
        if (next != mEnd && static_cast<std::uint8_t>(*next - 1) < 0x7F) {
            mCounters.moveAfter(mCharacter);
            mCursor = next;
            mCharLength = 1;
            mCharacter = *next;
            return;
        }
        advanceSlow();
    }
    void advanceSlow();
    std::optional<char32_t> readNextCharacter();
    std::optional<char32_t> decodeNextCharacter();
    bool refill(std::size_t needed);
    std::optional<char32_t> readCharacter();
    void take()
    {
        mText.push_back(mCharacter);
        advance();
    }
    /// Makes the buffered byte at last current, moving over the ones before it, which are ASCII characters other
    /// than NUL, tab and line feed, so that each moves the column by one.
    void moveAlongLineTo(const std::uint8_t* last) noexcept
    {
        const auto count = static_cast<std::int64_t>(last - mCursor);
        mCounters.offset += count;
        mCounters.column += count;
        mCursor = last;
        mCharacter = *last;
    }
    template <typename Matches>
    void takeWhile(Matches matches);
    /// As takeWhile(matches), with runEnd(begin, end) giving the first buffered byte from begin on that does not
    /// match, or end.
    template <typename Matches, typename RunEnd>
    void takeWhile(Matches matches, RunEnd runEnd);
    void skipBlanks();
    void record()
    {
        // Without a mark or a history left from one, there is nothing to keep.
        if (mMarks.empty() && mHistory.empty()) {
            mHistoryIndex = 0;
            return;
        }
        recordWithHistory();
    }
    void recordWithHistory();
    /// Empties the current token. A token that nobody else holds (no reader, exception or history) becomes the
    /// spare of its kind: nobody can take it from there, so it stays the scanner's alone until it is refilled.
    /// Any other token is released, so the scanner never keeps what others hold; it is only lent, and comes back
    /// when its holders let go (a reader that keeps each token it took through getToken() across a step lets go
    /// of it soon after), to be refilled as a spare would be.
    void retireToken()
    {
        if (mTokenKind != Kind::NONE) {
            const auto kind = static_cast<std::size_t>(mTokenKind);
            if (mToken->getRefCount() == 1) {
                mSpares[kind] = std::move(mToken);
            } else {
                if (mLent[kind] != nullptr) {
                    settleLentToken();
                }
                // Before the scanner lets go of its reference, whose release makes it visible to the holders.
                mToken->mLending.store(Token::LENT, std::memory_order_relaxed);
                Token* const lent = mToken.release();
                mLent[kind] = lent;
                // The release inline: when the holders have let go meanwhile, the token is back at once.
                if (lent->releaseAndGetCount() == 0) {
                    static_cast<void>(lent->prepareForDeletion());
                }
            }
        }
        mToken.reset();
        mTokenKind = Kind::NONE;
    }
    /// Frees the current kind's place for a lent token, taken by a token lent before and not refilled since:
    /// that token becomes the spare when it came back and there is none, else it is given up.
    void settleLentToken() noexcept;
    /// The lent token of kind, when its holders have let go of it; it is the scanner's again.
    core::SmartPtr<Token> takeReturnedToken(Kind kind) noexcept
    {
        Token*& lent = mLent[static_cast<std::size_t>(kind)];
        // Acquire pairs with the release in Token::prepareForDeletion: the holders' reads come before a refill.
        if (lent == nullptr || lent->mLending.load(std::memory_order_acquire) != Token::RETURNED) {
            return nullptr;
        }
        lent->mLending.store(Token::NOT_LENT, std::memory_order_relaxed);
        // Nobody else can reach it now: its holders are done with it, and a token is handed out only while
        // it is counted. So the scanner's reference is taken back without a read-modify-write.
        lent->reclaimFromCountZero();
        return core::SmartPtr<Token>::adopt(std::exchange(lent, nullptr));
    }
    /// Gives up the lent token of kind: its last holder deletes it, or it is deleted here when they all have.
    void forgetLentToken(Kind kind) noexcept;
    template <typename TokenClass, typename... Arguments>
    void makeToken(Kind kind, Arguments&&... arguments);
    void makeIntegerToken(const Position& start, const Position& end, std::int64_t value);

    void scanToken();
    void readWord();
    void readNumber();
    bool readBufferedInteger(const Position& start);
    void takeExponent();
    void readString();
    void readEscape();
    char32_t readUnicodeEscape();
    void decodeEscapes();
    [[noreturn]] void throwUnterminated() const;

    core::SmartPtr<core::InputStream> mInput;
    // Text in an encoding whose ASCII characters are single bytes (UTF-8, ASCII, Latin-1) is read a block at a
    // time into the buffer and scanned there; only bytes from 0x80 up go to the encoding. Other encodings, and
    // streams that deliver characters but no bytes, are read with readChar, one character at a time.
    const core::TextEncoding* mByteEncoding = nullptr;
    bool mUtf8 = false;
    std::unique_ptr<std::uint8_t[]> mBuffer;
    std::size_t mCapacity = 0;
    // The current character's bytes are [cursor, cursor + length), all before the end of the buffered bytes;
    // the length is 0 when the character came from readChar, at the end of the input and at a NUL.
    const std::uint8_t* mCursor = nullptr;
    const std::uint8_t* mEnd = nullptr;
    std::size_t mCharLength = 0;
    // readChar may decode two characters at once; they are handed out one by one.
    char32_t mPending[2] = {0, 0};
    std::int32_t mPendingCount = 0;
    std::int32_t mPendingIndex = 0;
    // 0 is the end of the input; a NUL in the text ends it too.
    char32_t mCharacter = 0;
    core::SmartPtr<Token> mToken;
    Kind mTokenKind = Kind::NONE;
    // Tokens that were current before, one per kind; a spare that nobody else holds is refilled as the next
    // token of its kind, which spares the allocation and the reference counting of a new one.
    std::array<core::SmartPtr<Token>, static_cast<std::size_t>(Kind::NONE)> mSpares;
    // Tokens that were current before and held elsewhere then, one per kind, uncounted: each is LENT or
    // RETURNED (Token::Lending).
    std::array<Token*, static_cast<std::size_t>(Kind::NONE)> mLent{};
    // Where the current character stands.
    Counters mCounters;
    // The characters of the token being scanned, and the escapes of a quoted string among them.
    Characters mText;
    std::vector<Escape> mEscapes;
    // A quoted string's value with its escapes decoded.
    Characters mDecoded;
    // Filled only while a mark is active; the end-of-stream token is never recorded.
    std::vector<core::SmartPtr<Token>> mHistory;
    std::vector<std::uint32_t> mMarks;
    std::uint32_t mHistoryIndex = 0;
};

} // namespace base::json_scanner
