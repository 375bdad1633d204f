// orrery/json_io/JSONStreamingObjectInput.h — reads object graphs from JSON object text (see
// JSONStreamingObjectOutput.h). It accepts more than the writer writes: layout is free, keys may be bare words or
// quoted, commas between properties, array items and map entries may be left out or trail, and the object_id
// entry of a header is optional and ignored. What comes next is decided by the class of the look-ahead token
// alone; readTypeIdentifier looks one key into a "{" to tell an object from a reference or a typed wrapper.
// Class texts and property keys are "name(id)", "id" or a bare "name" (id 0).
//
// The text comes from a peer: malformed text ends in a SerializationException that keeps the offending token
// (UnexpectedTokenException names its kind, text, line, column and offset) or, for text the scanner cannot
// split, ScannerException with the scanner's exception as cause; a key whose id is not a number throws
// NumberFormatException. Nesting is capped. After any exception the reader is not used again. One thread at
// a time.
#pragma once

#include "orrery/core/ObjectInput.h"

#include "base/core/InputStream.h"
#include "base/json_scanner/JSONScanner.h"

#include <cstdint>
#include <vector>

namespace orrery::json_io {

class JSONStreamingObjectInput final : public io::ObjectInput {
public:
    /// Scans the first token at once: text that starts malformed throws here.
    explicit JSONStreamingObjectInput(base::core::SmartPtr<base::core::InputStream> stream);
    ~JSONStreamingObjectInput() override;

    void close() override;
    bool isBinary() const override { return false; }

    /// The kind by the look-ahead: "{" answers object, object_ref or ext_object_ref by its first key, or, for a
    /// type wrapper, the wrapped array or map kind (the wrapper's head is consumed); "[" object_list; a literal
    /// the narrowest kind of its class (a real literal double, a string string, the null literal, consumed,
    /// null). Never float or UUID: the attributes convert.
    const io::TypeIdentifier& readTypeIdentifier() override;
    std::int8_t readByte() override;
    std::int16_t readInt16() override;
    std::int32_t readInt32() override;
    std::int64_t readInt64() override;
    bool readBool() override;
    /// Only a real literal: an integer literal such as 1 is rejected.
    float readFloat() override;
    /// Only a real literal.
    double readDouble() override;
    base::core::String readString() override;
    std::int32_t readObjectReference() override;
    base::core::String readExternalObjectReference() override;
    /// InvalidUUIDException for a string that is no UUID.
    base::core::UUID readUUID() override;

    /// An identifier text giving neither id nor name fails the "Not implemented" assertion; reading goes on.
    io::ClassIdentifier readObjectBegin() override;
    void readObjectEnd() override;
    bool isAtObjectEnd() override;
    /// As readObjectBegin for the key text.
    io::PropertyIdentifier readPropertyBegin() override;
    void readPropertyEnd() override;

    void readObjectListBegin() override;
    bool isAtObjectListEnd() override;
    /// Reads the comma before every item but the first. A string item answers object_ref, which
    /// readObjectReference then rejects.
    const io::TypeIdentifier& readObjectListItemType() override;
    void readObjectListEnd() override;

    void readMapBegin() override;
    bool isAtMapEnd() override { return mAtMapEnd; }
    base::core::String readMapKey() override;
    void readMapEnd() override;

    void readByteArray(std::vector<std::uint8_t>& values) override;
    void readInt16Array(std::vector<std::int16_t>& values) override;
    void readInt32Array(std::vector<std::int32_t>& values) override;
    void readInt64Array(std::vector<std::int64_t>& values) override;
    /// Integer literals are accepted among the reals.
    void readFloatArray(std::vector<float>& values) override;
    /// Integer literals are accepted among the reals.
    void readDoubleArray(std::vector<double>& values) override;
    void readStringArray(std::vector<base::core::String>& values) override;
    void readBoolArray(std::vector<bool>& values) override;

private:
    using Scanner = base::json_scanner::JSONScanner;
    enum class State : std::uint8_t { TOP_LEVEL, OBJECT, OBJECT_LIST, MAP };

    base::core::SmartPtr<Scanner::Token> current() const { return mScanner->getToken(); }
    template <typename TokenClass>
    bool isAt() const;
    /// The next token; a failure of the scanner becomes ScannerException.
    void advance();
    /// Steps past the current token when it is of that class; else UnexpectedTokenException. Only looks at the
    /// token, so the scanner may refill it.
    template <typename TokenClass>
    void skip();
    /// As skip(), and keeps the token for the caller.
    template <typename TokenClass>
    [[nodiscard]] base::core::SmartPtr<TokenClass> expect();
    /// As skip(), giving what read makes of the token, which it reads before the step: nothing holds the token.
    template <typename TokenClass, typename Read>
    auto expectValue(Read read);
    /// The value of the current token, a string literal, stepping past it.
    base::core::String expectString();
    /// A class or member text: "name(id)", an id or a bare name; UnexpectedIdentifierException when it names
    /// nothing.
    io::ClassIdentifier expectIdentifier();
    /// A string literal holding key; another text throws UnexpectedIdentifierException.
    void expectKey(const base::core::String& key);
    /// The element literals up to "]", then the "}" that closes the type wrapper.
    template <typename T, typename ReadElement>
    void readArray(std::vector<T>& values, ReadElement readElement);

    /// After the mark at a "{": the kind named by the key that follows, the scanner back at the "{" for an
    /// object or a reference, past the wrapper's head for a type wrapper.
    const io::TypeIdentifier& classifyBrace();
    const io::TypeIdentifier& readWrappedType();
    /// The kind of a value that does not start with "{".
    const io::TypeIdentifier& classifyLiteral();
    /// The separator and the look-ahead of an item that starts with "{".
    const io::TypeIdentifier& classifyBraceItem();
    const io::TypeIdentifier& classifyOtherItem();

    void pushState(State state);
    /// Leaves the innermost object, list or map, which must be of that state: else the caller broke the grammar.
    void popState(State state);

    base::core::SmartPtr<Scanner> mScanner;
    std::vector<State> mStates;
    /// True when the innermost map being read has no further entry.
    bool mAtMapEnd = false;
    /// One entry per open object list: true until its first item has been classified.
    std::vector<bool> mListFirst;
};

} // namespace orrery::json_io
