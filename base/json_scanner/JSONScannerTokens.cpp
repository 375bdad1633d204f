// The token and exception classes of JSONScanner: their constant texts, constructors and clones.
#include "base/json_scanner/JSONScanner.h"

#include <iterator>
#include <thread>
#include <utility>

namespace base::json_scanner {

using core::String;

namespace {

// The boolean and null tokens return references to these from getText(), so however many such
// tokens are scanned, no text is built for them.
const String TRUE_TEXT("true");
const String FALSE_TEXT("false");
const String NULL_TEXT("null");

String characterText(char32_t character)
{
    return String(&character, 1);
}

// Writes value in decimal into text. The longest result, the most negative value, is 19 digits and
// a sign, so 20 of the 24 bytes suffice. For -1234 the loop takes the pair 34 and leaves 12, the
// last digits come from 12, and the sign goes in front.
void assignDecimalText(String& text, std::int32_t& room, std::int64_t value)
{
    // Written from the last digit back, two digits a step, as bytes that the String widens as it takes them.
    std::uint8_t digits[24];
    std::uint8_t* const end = std::end(digits);
    std::uint8_t* first = end;
    // Negated unsigned, so that the most negative value has its magnitude too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    while (magnitude >= 100) {
        // Both digits of the pair are written even when the tens digit is zero: 1205 gives the
        // pair 5, stored as "05", which keeps the inner zero.
        const auto pair = static_cast<std::uint8_t>(magnitude % 100);
        magnitude /= 100;
        *--first = static_cast<std::uint8_t>('0' + pair % 10);
        *--first = static_cast<std::uint8_t>('0' + pair / 10);
    }
    // At most two digits are left here. The body runs before the test, so that zero comes out as
    // "0" and not as an empty text.
    do {
        *--first = static_cast<std::uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--first = '-';
    }
    // The digits sit at the end of the buffer, so the text starts at first and not at the start of
    // the array.
    text.assign(first, static_cast<std::int32_t>(end - first), room);
}

} // namespace

const String JSONScanner::EOSToken::KIND_NAME("end of stream");
const String JSONScanner::StringLiteralToken::KIND_NAME("string literal");
const String JSONScanner::BooleanLiteralToken::KIND_NAME("boolean literal");
const String JSONScanner::NullToken::KIND_NAME("null");
const String JSONScanner::NumericLiteralToken::KIND_NAME("numeric literal");
const String JSONScanner::RealLiteralToken::KIND_NAME("real literal");
const String JSONScanner::IntegerLiteralToken::KIND_NAME("integer literal");
const String JSONScanner::Int64LiteralToken::KIND_NAME("int64 literal");
const String JSONScanner::Int32LiteralToken::KIND_NAME("int32 literal");
const String JSONScanner::Int16LiteralToken::KIND_NAME("int16 literal");
const String JSONScanner::ByteLiteralToken::KIND_NAME("byte literal");

// Lets one thread at a time run make, moving the state from PENDING through MAKING to READY; other
// callers wait until the string is ready, or take over if the maker failed. make must not ask for
// the same LazyString, since it would wait for itself forever.
template <typename Make>
void JSONScanner::LazyString::build(Make make) const
{
    for (;;) {
        // Set afresh on each round, because a failed exchange overwrites it with the state it
        // found. Kept from the round before, it could be MAKING, and the exchange would then let
        // in a second maker.
        std::uint8_t state = PENDING;
        // Acquire on success pairs with the release stores below when a maker failed and left it pending.
        if (mState.compare_exchange_strong(state, MAKING, std::memory_order_acquire)) {
            try {
                make(mString, mRoom);
            } catch (...) {
                // Without this step back to PENDING, the waiting threads would spin forever. Now
                // one of them tries again, while the exception goes only to the caller whose make
                // failed.
                mState.store(PENDING, std::memory_order_release);   // pairs with the acquire of the next maker
                throw;
            }
            mState.store(READY, std::memory_order_release);   // pairs with the acquire loads in get() and here
            return;
        }
        // The failed exchange has read the state with acquire as well, so the finished string is
        // visible to this thread.
        if (state == READY) {
            return;
        }
        // The strong exchange does not fail spuriously, so the state here is MAKING: another
        // thread is at work.
        std::this_thread::yield();
    }
}

JSONScanner::StringLiteralToken::StringLiteralToken(const Position& start, const Position& end,
                                                    Characters& characters, std::size_t valueBegin,
                                                    std::size_t valueLength, const Characters* decoded)
    : LiteralToken(start, end)
{
    mCharacters.swap(characters);
    keepValue(valueBegin, valueLength, decoded);
}

// Reuses the token for another literal. Its fields are overwritten without a lock, so nobody else
// may be reading the token meanwhile.
void JSONScanner::StringLiteralToken::refill(const Position& start, const Position& end, Characters& characters,
                                             std::size_t valueBegin, std::size_t valueLength,
                                             const Characters* decoded)
{
    MultiCharToken::refill(start, end);
    // The scanner's characters move in and this token's buffers go back for the next token.
    mCharacters.swap(characters);
    keepValue(valueBegin, valueLength, decoded);
    // Both cached strings belong to the previous literal; left uncleared, they would be returned
    // for the new one.
    mText.clear();
    mValue.clear();
}

/// Notes where the value lies among the characters, which hold the text; a value of its own is appended.
void JSONScanner::StringLiteralToken::keepValue(std::size_t valueBegin, std::size_t valueLength,
                                                const Characters* decoded)
{
    // Taken before the append, or the text would run on into the decoded value. With a text of 6
    // characters and a decoded value of 3, the buffer holds 9, the text is 0 to 5 and the value
    // starts at 6. valueBegin is replaced in that case, but valueLength is used as passed and must
    // be the decoded length.
    mTextLength = mCharacters.size();
    if (decoded != nullptr) {
        valueBegin = mTextLength;
        mCharacters.append(*decoded, 0, decoded->size());
    }
    mValueBegin = valueBegin;
    mValueLength = valueLength;
}

const String& JSONScanner::StringLiteralToken::getText() const
{
    return mText.get(*this, [this](String& text, std::int32_t& room) {
        mCharacters.assignTo(text, 0, mTextLength, room);
    });
}

const String& JSONScanner::StringLiteralToken::getValue() const
{
    // Comparing lengths alone would not do: a decoded value may be as long as the text, but it
    // starts behind it.
    if (mValueBegin == 0 && mValueLength == mTextLength) {
        // A bare word: one String serves as both.
        return getText();
    }
    return mValue.get(*this, [this](String& value, std::int32_t& room) {
        mCharacters.assignTo(value, mValueBegin, mValueLength, room);
    });
}

JSONScanner::BooleanLiteralToken::BooleanLiteralToken(const Position& start, const Position& end, bool value) noexcept
    : LiteralToken(start, end), mValue(value)
{
}

const String& JSONScanner::BooleanLiteralToken::getText() const
{
    return mValue ? TRUE_TEXT : FALSE_TEXT;
}

const String& JSONScanner::NullToken::getText() const
{
    return NULL_TEXT;
}

JSONScanner::RealLiteralToken::RealLiteralToken(const Position& start, const Position& end, Characters& characters,
                                                double value) noexcept
    : NumericLiteralToken(start, end), mValue(value)
{
    // The characters are kept so that getText() can give the number as it was passed in, with no
    // formatting of mValue that might change its digits.
    mCharacters.swap(characters);
}

const String& JSONScanner::RealLiteralToken::getText() const
{
    return mText.get(*this, [this](String& text, std::int32_t& room) {
        mCharacters.assignTo(text, 0, mCharacters.size(), room);
    });
}

JSONScanner::Int64LiteralToken::Int64LiteralToken(const Position& start, const Position& end,
                                                  std::int64_t value) noexcept
    : IntegerLiteralToken(start, end), mValue(value)
{
}

const String& JSONScanner::Int64LiteralToken::getText() const
{
    // Made from the value, as no source characters are kept.
    return mDecimal.get(*this, [this](String& text, std::int32_t& room) { assignDecimalText(text, room, mValue); });
}

JSONScanner::Exception::Exception(const String& message, std::int32_t offset, std::int32_t line)
    : JSONException(message), mOffset(offset), mLine(line)
{
}

JSONScanner::Exception::Exception(const Exception& other, CloneTag tag)
    : JSONException(other, tag), mOffset(other.mOffset), mLine(other.mLine)
{
}

JSONScanner::UnrecognizedTokenException::UnrecognizedTokenException(char32_t character, std::int32_t offset,
                                                                    std::int32_t line)
    : Exception(String("Unrecognized token ") + characterText(character) + " at " + String::valueOf(line) +
                    " offset " + String::valueOf(offset),
                offset, line),
      mCharacter(character)
{
}

JSONScanner::UnrecognizedTokenException::UnrecognizedTokenException(const UnrecognizedTokenException& other,
                                                                    CloneTag tag)
    : Exception(other, tag), mCharacter(other.mCharacter)
{
}

JSONScanner::UnrecognizedTokenException* JSONScanner::UnrecognizedTokenException::clone() const
{
    // The copy is made as this exact class, so mCharacter goes with it. A subclass needs its own
    // clone(), or its copies would be cut down to this type.
    return new UnrecognizedTokenException(*this, CloneTag{});
}

// Here the message has the offset before the line, and it leaves out the character, which is kept
// only in mCharacter.
JSONScanner::UnknownEscapeCharacterException::UnknownEscapeCharacterException(char32_t character,
                                                                              std::int32_t offset, std::int32_t line)
    : Exception(String("Unknown escape character in string literal at ") + String::valueOf(offset) + " line " +
                    String::valueOf(line),
                offset, line),
      mCharacter(character)
{
}

JSONScanner::UnknownEscapeCharacterException::UnknownEscapeCharacterException(
    const UnknownEscapeCharacterException& other, CloneTag tag)
    : Exception(other, tag), mCharacter(other.mCharacter)
{
}

JSONScanner::UnknownEscapeCharacterException* JSONScanner::UnknownEscapeCharacterException::clone() const
{
    return new UnknownEscapeCharacterException(*this, CloneTag{});
}

JSONScanner::UnterminatedStringException::UnterminatedStringException(std::int32_t offset, std::int32_t line)
    : Exception(String("Unterminated string on line ") + String::valueOf(line) + " offset " + String::valueOf(offset),
                offset, line)
{
}

JSONScanner::UnterminatedStringException::UnterminatedStringException(const UnterminatedStringException& other,
                                                                      CloneTag tag)
    : Exception(other, tag)
{
}

JSONScanner::UnterminatedStringException* JSONScanner::UnterminatedStringException::clone() const
{
    return new UnterminatedStringException(*this, CloneTag{});
}

} // namespace base::json_scanner
