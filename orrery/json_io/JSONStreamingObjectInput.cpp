/*
 * Reads object graphs from JSON text by pulling tokens from a scanner, with the caller choosing
 * each step. The scanner holds one look-ahead token: isAt() peeks at it, while skip(), expect()
 * and expectValue() check its class and then advance. A caller first asks for the kind of the next
 * value and then calls the read that matches it. For arrays and maps the head of the type wrapper
 * is gone by then, and their reads consume its closing brace. mStates records the open objects,
 * lists and maps, while mListFirst and mAtMapEnd serve the separators inside lists and maps.
 */
#include "orrery/json_io/JSONStreamingObjectInput.h"

#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/json_io/JSONTokenException.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orrery::json_io {

using base::core::SmartPtr;
using base::core::String;
using Scanner = base::json_scanner::JSONScanner;

namespace {

/// Each level of the text can nest an object in a list or a map, so two levels per nesting step and the top
/// level. The object readers cap the nesting themselves; this bound keeps the reader safe on its own.
constexpr std::size_t MAXIMUM_LEVELS = 2 * static_cast<std::size_t>(io::MAXIMUM_NESTING_DEPTH) + 1;

// The shapes built from these keys are {"type":name,"data":value} for a wrapper,
// {"class":text,"object_id":number,"data":{...}} for an object, and {"object_ref":number} or
// {"ext_object_ref":text} for a reference.
const String TYPE_KEY("type");
const String CLASS_KEY("class");
const String OBJECT_ID_KEY("object_id");
const String DATA_KEY("data");
const String OBJECT_REFERENCE_KEY("object_ref");
const String EXTERNAL_REFERENCE_KEY("ext_object_ref");

/// The kinds that come in a type wrapper: the writer wraps arrays and maps, and only their reads consume the
/// wrapper's closing brace.
const std::array<const io::TypeIdentifier*, 9> WRAPPED_TYPES{
    &io::ByteArrayTypeIdentifier::INSTANCE,   &io::Int16ArrayTypeIdentifier::INSTANCE,
    &io::Int32ArrayTypeIdentifier::INSTANCE,  &io::Int64ArrayTypeIdentifier::INSTANCE,
    &io::FloatArrayTypeIdentifier::INSTANCE,  &io::DoubleArrayTypeIdentifier::INSTANCE,
    &io::StringArrayTypeIdentifier::INSTANCE, &io::BoolArrayTypeIdentifier::INSTANCE,
    &io::StringToObjectMapTypeIdentifier::INSTANCE,
};

/// The class text of an object header or a property key: "name(id)", "id", or a bare name, which names by name
/// alone (id 0) as the writer writes it. The character before the end is taken as the ")" unchecked. An id text
/// that is no number throws NumberFormatException.
io::ClassIdentifier parseIdentifierText(const String& text)
{
    // A leading digit makes the whole text an id, so "17" gives id 17 and no name. A bare name
    // therefore cannot start with a digit.
    if (!text.isEmpty() && text[0] >= U'0' && text[0] <= U'9') {
        return {text.toInt32(), String()};
    }
    const char32_t* open = std::find(text.begin(), text.end(), U'(');
    if (open == text.end()) {
        return {0, text};
    }
    // For "node(12)" the parenthesis is at 4 and the length is 8, so the id is the text from 5 up
    // to 7, "12", and the name the text from 0 up to 4, "node".
    const auto openAt = static_cast<std::int32_t>(open - text.begin());
    return {text.substring(openAt + 1, text.length() - 1).toInt32(), text.substring(0, openAt)};
}

/// The kind of a "{" whose first key is key, when that key starts an object or a reference; else null.
const io::TypeIdentifier* kindOfFirstKey(const String& key)
{
    if (key == CLASS_KEY) {
        return &io::ObjectTypeIdentifier::INSTANCE;
    }
    if (key == OBJECT_REFERENCE_KEY) {
        return &io::ObjectReferenceTypeIdentifier::INSTANCE;
    }
    if (key == EXTERNAL_REFERENCE_KEY) {
        return &io::ExternalObjectReferenceTypeIdentifier::INSTANCE;
    }
    // Null leaves the decision to the caller: classifyBrace() goes on to try a type wrapper,
    // classifyBraceItem() rejects the item.
    return nullptr;
}

// The texts "0" and "(0)" both end up here. "node(0)" does not, since its name is enough to
// identify something.
bool namesNothing(const io::ClassIdentifier& identifier)
{
    return identifier.id == 0 && identifier.name.isEmpty();
}

// Matches subclasses as well, which the checks on the nested integer token classes depend on.
template <typename TokenClass>
bool isOf(const Scanner::Token& token)
{
    return dynamic_cast<const TokenClass*>(&token) != nullptr;
}

/// A numeric literal's value as Real: a real literal's double narrowed, an integer literal's converted.
template <typename Real>
Real numericValue(const Scanner::NumericLiteralToken& token)
{
    // Reals are tested first; what remains is cast to the widest integer class, which also covers
    // the narrower ones. Large integers are rounded to what Real can hold: 16777217 becomes
    // 16777216 as a float.
    if (const auto* real = dynamic_cast<const Scanner::RealLiteralToken*>(&token)) {
        return static_cast<Real>(real->getDoubleValue());
    }
    return static_cast<Real>(dynamic_cast<const Scanner::Int64LiteralToken&>(token).getInt64Value());
}

// The scanner reads its first token while it is being constructed, so the translation to
// ScannerException has to surround the construction. Doing that in a function lets mScanner be set
// in the initializer list.
SmartPtr<Scanner> newScanner(SmartPtr<base::core::InputStream> stream)
{
    try {
        return base::core::makeSmart<Scanner>(std::move(stream));
    } catch (const Scanner::Exception& exception) {
        throw ScannerException(exception);
    }
}

} // namespace

// TOP_LEVEL stays at the bottom of mStates for the reader's whole life, so back() is valid even
// when nothing is open.
JSONStreamingObjectInput::JSONStreamingObjectInput(SmartPtr<base::core::InputStream> stream)
    : mScanner(newScanner(std::move(stream))), mStates{State::TOP_LEVEL}
{
}

JSONStreamingObjectInput::~JSONStreamingObjectInput() = default;

void JSONStreamingObjectInput::close()
{
    mScanner->close();
}

template <typename TokenClass>
bool JSONStreamingObjectInput::isAt() const
{
    return isOf<TokenClass>(mScanner->currentToken());
}

void JSONStreamingObjectInput::advance()
{
    try {
        mScanner->nextToken();
    } catch (const Scanner::Exception& exception) {
        throw ScannerException(exception);
    }
}

template <typename TokenClass>
SmartPtr<TokenClass> JSONStreamingObjectInput::expect()
{
    // Checked in place, so that only the kept token is counted; the cast undoes no promise, as the scanner hands
    // out every token for keeping through getToken().
    const auto* token = dynamic_cast<const TokenClass*>(&mScanner->currentToken());
    if (!token) {
        throw UnexpectedTokenException(current());
    }
    // The token is counted before advance(), because the scanner may refill a token that nobody
    // else holds.
    SmartPtr<TokenClass> expected(const_cast<TokenClass*>(token));
    advance();
    return expected;
}

template <typename TokenClass, typename Read>
auto JSONStreamingObjectInput::expectValue(Read read)
{
    const auto* token = dynamic_cast<const TokenClass*>(&mScanner->currentToken());
    if (!token) {
        throw UnexpectedTokenException(current());
    }
    // Plain auto makes value a copy rather than a reference into the token, which advance() may
    // overwrite.
    auto value = read(*token);
    advance();
    return value;
}

template <typename TokenClass>
void JSONStreamingObjectInput::skip()
{
    if (!isAt<TokenClass>()) {
        throw UnexpectedTokenException(current());
    }
    advance();
}

String JSONStreamingObjectInput::expectString()
{
    return expectValue<Scanner::StringLiteralToken>([](const auto& token) { return token.getValue(); });
}

void JSONStreamingObjectInput::expectKey(const String& key)
{
    // The token is kept, not just its text, because the scanner has already moved past it when a
    // mismatch is found and the exception still has to report it.
    SmartPtr<Scanner::StringLiteralToken> token = expect<Scanner::StringLiteralToken>();
    if (token->getValue() != key) {
        throw UnexpectedIdentifierException(std::move(token));
    }
}

void JSONStreamingObjectInput::pushState(State state)
{
    // The size includes the TOP_LEVEL entry, so 2 * io::MAXIMUM_NESTING_DEPTH levels can be open
    // at once and the next push throws.
    if (mStates.size() >= MAXIMUM_LEVELS) {
        throw io::NestingTooDeepException();
    }
    mStates.push_back(state);
}

void JSONStreamingObjectInput::popState(State state)
{
    // A size below 2 means that only TOP_LEVEL is left, which must not be popped. A mismatch comes
    // from calls made in the wrong order, not from the text, hence an illegal state instead of a
    // token exception.
    if (mStates.size() < 2 || mStates.back() != state) {
        BASE_ILLEGAL_STATE("A JSON object input was asked to end a list, map or object that is not open");
    }
    mStates.pop_back();
}

const io::TypeIdentifier& JSONStreamingObjectInput::readTypeIdentifier()
{
    if (!isAt<Scanner::OpenBraceToken>()) {
        return classifyLiteral();
    }
    // Telling the kinds apart takes a look past the "{", but the reads for objects and references
    // expect to consume that brace themselves. The mark lets classifyBrace() return to it.
    mScanner->mark();
    advance();
    return classifyBrace();
}

const io::TypeIdentifier& JSONStreamingObjectInput::classifyBrace()
{
    SmartPtr<Scanner::StringLiteralToken> key = expect<Scanner::StringLiteralToken>();
    if (const io::TypeIdentifier* kind = kindOfFirstKey(key->getValue())) {
        mScanner->reset();
        return *kind;
    }
    // The mark is still set on this path; readWrappedType() drops it once the head has been read.
    if (key->getValue() == TYPE_KEY) {
        return readWrappedType();
    }
    throw UnexpectedIdentifierException(std::move(key));
}

const io::TypeIdentifier& JSONStreamingObjectInput::readWrappedType()
{
    skip<Scanner::ColonToken>();
    SmartPtr<Scanner::StringLiteralToken> name = expect<Scanner::StringLiteralToken>();
    const auto named = [&name](const io::TypeIdentifier* type) {
        return name->getValue().compareTo(type->getName()) == 0;
    };
    const auto found = std::find_if(WRAPPED_TYPES.begin(), WRAPPED_TYPES.end(), named);
    // Only the kinds in WRAPPED_TYPES are accepted. A wrapped scalar is refused by name, since no
    // scalar read would consume the wrapper's closing brace.
    if (found == WRAPPED_TYPES.end()) {
        throw UnknownTypeIdentifierException(std::move(name));
    }
    // Inside the wrapper's head the comma is required and "data" must come next. For
    // {"type":name,"data":[1,2]} the current token is then the "[".
    skip<Scanner::CommaToken>();
    expectKey(DATA_KEY);
    skip<Scanner::ColonToken>();
    // The wrapper's head stays consumed: the data is next.
    mScanner->unmark();
    return **found;
}

const io::TypeIdentifier& JSONStreamingObjectInput::classifyLiteral()
{
    const SmartPtr<Scanner::Token> token = current();
    if (isOf<Scanner::OpenSquareBracketToken>(*token)) {
        return io::ObjectListTypeIdentifier::INSTANCE;
    }
    if (isOf<Scanner::BooleanLiteralToken>(*token)) {
        return io::BoolTypeIdentifier::INSTANCE;
    }
    // The integer classes nest, the narrowest innermost.
    if (isOf<Scanner::ByteLiteralToken>(*token)) {
        return io::ByteTypeIdentifier::INSTANCE;
    }
    // A 300 fails the byte test and matches here. A 5 would match here too, so moving this test
    // above the byte test would report small integers as int16.
    if (isOf<Scanner::Int16LiteralToken>(*token)) {
        return io::Int16TypeIdentifier::INSTANCE;
    }
    if (isOf<Scanner::Int32LiteralToken>(*token)) {
        return io::Int32TypeIdentifier::INSTANCE;
    }
    if (isOf<Scanner::Int64LiteralToken>(*token)) {
        return io::Int64TypeIdentifier::INSTANCE;
    }
    if (isOf<Scanner::RealLiteralToken>(*token)) {
        return io::DoubleTypeIdentifier::INSTANCE;
    }
    if (isOf<Scanner::StringLiteralToken>(*token)) {
        return io::StringTypeIdentifier::INSTANCE;
    }
    // The null kind has no read of its own, so the literal is consumed now. The other tokens
    // classified here stay current for the read that follows.
    if (isOf<Scanner::NullToken>(*token)) {
        advance();
        return io::NullObjectTypeIdentifier::INSTANCE;
    }
    throw UnexpectedTokenException(token);
}

std::int8_t JSONStreamingObjectInput::readByte()
{
    return expectValue<Scanner::ByteLiteralToken>([](const auto& token) { return token.getByteValue(); });
}

// Accepts a byte literal as well, because its class derives from the wider one: 5 is read, while
// 40000 throws UnexpectedTokenException.
std::int16_t JSONStreamingObjectInput::readInt16()
{
    return expectValue<Scanner::Int16LiteralToken>([](const auto& token) { return token.getInt16Value(); });
}

std::int32_t JSONStreamingObjectInput::readInt32()
{
    return expectValue<Scanner::Int32LiteralToken>([](const auto& token) { return token.getInt32Value(); });
}

std::int64_t JSONStreamingObjectInput::readInt64()
{
    return expectValue<Scanner::Int64LiteralToken>([](const auto& token) { return token.getInt64Value(); });
}

bool JSONStreamingObjectInput::readBool()
{
    return expectValue<Scanner::BooleanLiteralToken>([](const auto& token) { return token.getValue(); });
}

float JSONStreamingObjectInput::readFloat()
{
    return expectValue<Scanner::RealLiteralToken>([](const auto& token) { return token.getFloatValue(); });
}

double JSONStreamingObjectInput::readDouble()
{
    return expectValue<Scanner::RealLiteralToken>([](const auto& token) { return token.getDoubleValue(); });
}

String JSONStreamingObjectInput::readString()
{
    return expectString();
}

// Consumes all of {"object_ref":3}, starting at the brace the classification rewound to, and
// returns the 3 for the caller to resolve.
std::int32_t JSONStreamingObjectInput::readObjectReference()
{
    skip<Scanner::OpenBraceToken>();
    expectKey(OBJECT_REFERENCE_KEY);
    skip<Scanner::ColonToken>();
    const std::int32_t writeIndex = readInt32();
    skip<Scanner::CloseBraceToken>();
    return writeIndex;
}

String JSONStreamingObjectInput::readExternalObjectReference()
{
    skip<Scanner::OpenBraceToken>();
    expectKey(EXTERNAL_REFERENCE_KEY);
    skip<Scanner::ColonToken>();
    String reference = expectString();
    skip<Scanner::CloseBraceToken>();
    return reference;
}

base::core::UUID JSONStreamingObjectInput::readUUID()
{
    const String text = expectString();
    // Replaces the base library's exception with the io one of the same name, which carries the
    // rejected text.
    try {
        return base::core::UUID(text);
    } catch (const base::core::InvalidUUIDException&) {
        throw io::InvalidUUIDException(text);
    }
}

io::ClassIdentifier JSONStreamingObjectInput::readObjectBegin()
{
    // Pushed before any token is consumed, so text nested too deeply is refused at the object's
    // opening brace.
    pushState(State::OBJECT);
    skip<Scanner::OpenBraceToken>();
    expectKey(CLASS_KEY);
    skip<Scanner::ColonToken>();
    const io::ClassIdentifier identifier = expectIdentifier();
    skip<Scanner::CommaToken>();
    // The object id is optional and only informative: references count objects in reading order.
    const SmartPtr<Scanner::Token> token = current();
    const auto* key = dynamic_cast<const Scanner::StringLiteralToken*>(token.get());
    if (key && key->getValue() == OBJECT_ID_KEY) {
        advance();
        skip<Scanner::ColonToken>();
        // The value is dropped, but it must still be an integer that fits 32 bits, and the comma
        // after it is required.
        skip<Scanner::Int32LiteralToken>();
        skip<Scanner::CommaToken>();
    }
    // Once this head is read, two braces are open, the object's own and that of its data, and the
    // current token is the first property key or a "}".
    expectKey(DATA_KEY);
    skip<Scanner::ColonToken>();
    skip<Scanner::OpenBraceToken>();
    return identifier;
}

void JSONStreamingObjectInput::readObjectEnd()
{
    popState(State::OBJECT);
    skip<Scanner::CloseBraceToken>();
    skip<Scanner::CloseBraceToken>();
    // The object has been popped, so back() is what encloses it. When that is a map, the object
    // was an entry's value: the optional comma after it is passed here, and mAtMapEnd is set
    // afresh, which also undoes what a map nested inside the object left in it.
    if (mStates.back() == State::MAP) {
        if (isAt<Scanner::CommaToken>()) {
            advance();
        }
        mAtMapEnd = isAt<Scanner::CloseBraceToken>();
    }
}

bool JSONStreamingObjectInput::isAtObjectEnd()
{
    return isAt<Scanner::CloseBraceToken>();
}

io::ClassIdentifier JSONStreamingObjectInput::expectIdentifier()
{
    const SmartPtr<Scanner::StringLiteralToken> token = expect<Scanner::StringLiteralToken>();
    const io::ClassIdentifier identifier = parseIdentifierText(token->getValue());
    // A text that names nothing (no id, no name) would send a lookup nowhere; it comes from the peer, so it is
    // bad data, not a programming error.
    if (namesNothing(identifier)) {
        throw UnexpectedIdentifierException(token);
    }
    return identifier;
}

io::PropertyIdentifier JSONStreamingObjectInput::readPropertyBegin()
{
    const io::ClassIdentifier identifier = expectIdentifier();
    skip<Scanner::ColonToken>();
    // PropertyIdentifier takes the name first, ClassIdentifier the id first.
    return {identifier.name, identifier.id};
}

void JSONStreamingObjectInput::readPropertyEnd()
{
    // The comma is optional and may trail: after {"a":1,} has been read up to the comma, this step
    // leaves the "}" for isAtObjectEnd() to see.
    if (isAt<Scanner::CommaToken>()) {
        advance();
    }
}

void JSONStreamingObjectInput::readObjectListBegin()
{
    skip<Scanner::OpenSquareBracketToken>();
    pushState(State::OBJECT_LIST);
    // A stack, because lists nest through their objects: an inner list must not change whether the
    // outer one is past its first item.
    mListFirst.push_back(true);
}

bool JSONStreamingObjectInput::isAtObjectListEnd()
{
    return isAt<Scanner::CloseSquareBracketToken>();
}

const io::TypeIdentifier& JSONStreamingObjectInput::readObjectListItemType()
{
    if (mListFirst.empty()) {
        BASE_ILLEGAL_STATE("A JSON object input was asked for a list item outside a list");
    }
    // Between list items the comma is required, unlike between the elements of an array, where
    // readArray() lets it be left out.
    if (!mListFirst.back()) {
        skip<Scanner::CommaToken>();
    }
    mListFirst.back() = false;
    return isAt<Scanner::OpenBraceToken>() ? classifyBraceItem() : classifyOtherItem();
}

const io::TypeIdentifier& JSONStreamingObjectInput::classifyBraceItem()
{
    mScanner->mark();
    // Unlike every other step, a scanner failure right after the "{" of an item reaches the caller unchanged.
    mScanner->nextToken();
    // Only objects and references pass. A "type" key gives null here, so an array or a map cannot
    // be a list item directly.
    if (const io::TypeIdentifier* kind = kindOfFirstKey(expectString())) {
        mScanner->reset();
        return *kind;
    }
    // Another key is no item; the token after it (in well-formed text the ":") is what gets reported.
    mScanner->unmark();
    return classifyOtherItem();
}

const io::TypeIdentifier& JSONStreamingObjectInput::classifyOtherItem()
{
    if (isAt<Scanner::StringLiteralToken>()) {
        return io::ObjectReferenceTypeIdentifier::INSTANCE;
    }
    if (isAt<Scanner::NullToken>()) {
        advance();
        return io::NullObjectTypeIdentifier::INSTANCE;
    }
    throw InvalidItemFoundInObjectListException(current());
}

void JSONStreamingObjectInput::readObjectListEnd()
{
    skip<Scanner::CloseSquareBracketToken>();
    popState(State::OBJECT_LIST);
    mListFirst.pop_back();
}

void JSONStreamingObjectInput::readMapBegin()
{
    // This brace is the map's own; the wrapper's was consumed with its head. For an empty map the
    // next token is already "}", so mAtMapEnd starts out true and no key should be read.
    skip<Scanner::OpenBraceToken>();
    mAtMapEnd = isAt<Scanner::CloseBraceToken>();
    pushState(State::MAP);
}

String JSONStreamingObjectInput::readMapKey()
{
    String key = expectString();
    skip<Scanner::ColonToken>();
    return key;
}

void JSONStreamingObjectInput::readMapEnd()
{
    // The first brace closes the map, the second the type wrapper around it.
    skip<Scanner::CloseBraceToken>();
    skip<Scanner::CloseBraceToken>();
    popState(State::MAP);
}

// Appends to values without clearing it, so earlier contents stay in front. The loop ends only at
// "]"; a token that is no valid element makes readElement throw.
template <typename T, typename ReadElement>
void JSONStreamingObjectInput::readArray(std::vector<T>& values, ReadElement readElement)
{
    skip<Scanner::OpenSquareBracketToken>();
    while (!isAt<Scanner::CloseSquareBracketToken>()) {
        values.push_back(readElement());
        // With the comma optional, [1 2], [1,2] and [1,2,] all give two values, while [,1] fails
        // in readElement.
        if (isAt<Scanner::CommaToken>()) {
            advance();
        }
    }
    skip<Scanner::CloseSquareBracketToken>();
    skip<Scanner::CloseBraceToken>();
}

void JSONStreamingObjectInput::readByteArray(std::vector<std::uint8_t>& values)
{
    // Elements are read as signed bytes and reinterpreted: -1 is stored as 255.
    readArray(values, [this] { return static_cast<std::uint8_t>(readByte()); });
}

void JSONStreamingObjectInput::readInt16Array(std::vector<std::int16_t>& values)
{
    readArray(values, [this] { return readInt16(); });
}

void JSONStreamingObjectInput::readInt32Array(std::vector<std::int32_t>& values)
{
    readArray(values, [this] { return readInt32(); });
}

void JSONStreamingObjectInput::readInt64Array(std::vector<std::int64_t>& values)
{
    readArray(values, [this] { return readInt64(); });
}

void JSONStreamingObjectInput::readFloatArray(std::vector<float>& values)
{
    // Goes through NumericLiteralToken because readFloat() would reject the 1 in [1,2.5].
    readArray(values, [this] { return expectValue<Scanner::NumericLiteralToken>(numericValue<float>); });
}

void JSONStreamingObjectInput::readDoubleArray(std::vector<double>& values)
{
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    readArray(values, [this] { return expectValue<Scanner::NumericLiteralToken>(numericValue<double>); });
}

void JSONStreamingObjectInput::readStringArray(std::vector<String>& values)
{
    readArray(values, [this] { return expectString(); });
}

void JSONStreamingObjectInput::readBoolArray(std::vector<bool>& values)
{
    readArray(values, [this] { return readBool(); });
}

} // namespace orrery::json_io
