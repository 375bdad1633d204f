// orrery/core/tests/ScriptedObjectIO.h — an object output that records the tokens written, and an object input
// that plays such a recording back, checking every call against the next token as a real format would (a
// mismatch throws SerializationException). Scripts for reading are written with the recording output.
#pragma once

#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace orrery::core::tests {

/// Bad data that the test doubles meet, as a real format or relationship would report it.
class ScriptException final : public io::SerializationException {
public:
    using SerializationException::SerializationException;
    // Returns a new copy that the caller must delete, with the concrete type kept so that a
    // rethrown clone is still a ScriptException.
    ScriptException* clone() const override { return new ScriptException(*this, CloneTag{}); }

private:
    ScriptException(const ScriptException& other, CloneTag tag) : SerializationException(other, tag) {}
};

// One step of a recorded stream. Kind decides which other fields mean anything; the remaining ones
// keep their empty defaults. Values nest through begin and end tokens in a flat list, not through
// tokens that contain tokens.
struct Token {
    // describe() uses these numbers as indexes into its table of names, so a new kind needs an
    // entry at the same place there.
    enum class Kind { VALUE, OBJECT_BEGIN, OBJECT_END, PROPERTY_BEGIN, PROPERTY_END, LIST_BEGIN, LIST_END, MAP_BEGIN,
                      MAP_KEY, MAP_END };
    using Value = std::variant<std::monostate, std::int64_t, double, bool, base::core::String, base::core::UUID,
                               std::vector<std::uint8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                               std::vector<std::int64_t>, std::vector<float>, std::vector<double>,
                               std::vector<base::core::String>, std::vector<bool>>;

    Kind kind;
    /// VALUE: the kind of the value (the null identifier for writeNull).
    const io::TypeIdentifier* type = nullptr;
    /// VALUE: integers as int64, reals as double; OBJECT_BEGIN, PROPERTY_BEGIN, MAP_KEY: the name.
    Value value;
    /// OBJECT_BEGIN: the class id; PROPERTY_BEGIN: the member id.
    std::int32_t id = 0;
};

/// One line per token, for readable expectations: "object 9204 test_model.track", "property name 12",
/// "int32 5", "end object", …
std::string describe(const std::vector<Token>& tokens);

// Appends one token per write call and checks nothing: unbalanced begin and end calls are recorded
// as they come. That also lets a test write a malformed script on purpose and feed it to
// ScriptedObjectInput.
class RecordingObjectOutput final : public io::ObjectOutput {
public:
    // Refers to the live list, which later writes extend and clear() empties. Copy it to keep a
    // recording; the constructor of ScriptedObjectInput makes such a copy when given this
    // reference.
    const std::vector<Token>& getTokens() const noexcept { return mTokens; }
    /// Forgets the tokens, keeping their storage for the next ones.
    void clear() noexcept { mTokens.clear(); }

    void close() override {}
    // Tokens are visible as soon as they are written, so there is nothing to flush or close.
    void flush() override {}
    bool isBinary() const override { return true; }
    // Integers of all widths are widened to int64, and the type identifier alone remembers the
    // original width. Writing 5 as a byte and as an int32 therefore gives equal values but
    // different tokens.
    void writeByte(std::int8_t value) override { addValue(io::ByteTypeIdentifier::INSTANCE, std::int64_t{value}); }
    void writeInt16(std::int16_t value) override { addValue(io::Int16TypeIdentifier::INSTANCE, std::int64_t{value}); }
    void writeInt32(std::int32_t value) override { addValue(io::Int32TypeIdentifier::INSTANCE, std::int64_t{value}); }
    void writeInt64(std::int64_t value) override { addValue(io::Int64TypeIdentifier::INSTANCE, value); }
    void writeBool(bool value) override { addValue(io::BoolTypeIdentifier::INSTANCE, value); }
    // Every float is exactly representable as a double, so reading it back as a float restores the
    // same number.
    void writeFloat(float value) override { addValue(io::FloatTypeIdentifier::INSTANCE, double{value}); }
    void writeDouble(double value) override { addValue(io::DoubleTypeIdentifier::INSTANCE, value); }
    void writeString(const base::core::String& value) override { addValue(io::StringTypeIdentifier::INSTANCE, value); }
    void writeObjectReference(std::int32_t writeIndex) override
    {
        addValue(io::ObjectReferenceTypeIdentifier::INSTANCE, std::int64_t{writeIndex});
    }
    void writeExternalObjectReference(const base::core::String& reference) override
    {
        addValue(io::ExternalObjectReferenceTypeIdentifier::INSTANCE, reference);
    }
    void writeUUID(const base::core::UUID& value) override { addValue(io::UUIDTypeIdentifier::INSTANCE, value); }
    void writeObjectBegin(std::int32_t classId, const base::core::String& qualifiedClassName) override
    {
        mTokens.push_back({Token::Kind::OBJECT_BEGIN, nullptr, qualifiedClassName, classId});
    }
    void writeObjectEnd() override { add(Token::Kind::OBJECT_END); }
    // Recorded as a value with the null identifier and no content. On reading, readTypeIdentifier
    // consumes it at once.
    void writeNull() override { addValue(io::NullObjectTypeIdentifier::INSTANCE, std::monostate{}); }
    void writePropertyBegin(const base::core::String& name, std::int32_t memberId) override
    {
        mTokens.push_back({Token::Kind::PROPERTY_BEGIN, nullptr, name, memberId});
    }
    void writePropertyEnd() override { add(Token::Kind::PROPERTY_END); }
    // Like the other array writers, copies the elements into a single token, so the caller may
    // change or free the vector afterwards.
    void writeByteArray(const std::vector<std::uint8_t>& values) override
    {
        addValue(io::ByteArrayTypeIdentifier::INSTANCE, values);
    }
    void writeInt16Array(const std::vector<std::int16_t>& values) override
    {
        addValue(io::Int16ArrayTypeIdentifier::INSTANCE, values);
    }
    void writeInt32Array(const std::vector<std::int32_t>& values) override
    {
        addValue(io::Int32ArrayTypeIdentifier::INSTANCE, values);
    }
    void writeInt64Array(const std::vector<std::int64_t>& values) override
    {
        addValue(io::Int64ArrayTypeIdentifier::INSTANCE, values);
    }
    void writeFloatArray(const std::vector<float>& values) override
    {
        addValue(io::FloatArrayTypeIdentifier::INSTANCE, values);
    }
    void writeDoubleArray(const std::vector<double>& values) override
    {
        addValue(io::DoubleArrayTypeIdentifier::INSTANCE, values);
    }
    void writeStringArray(const std::vector<base::core::String>& values) override
    {
        addValue(io::StringArrayTypeIdentifier::INSTANCE, values);
    }
    void writeBoolArray(const std::vector<bool>& values) override
    {
        addValue(io::BoolArrayTypeIdentifier::INSTANCE, values);
    }
    void writeObjectListBegin() override { add(Token::Kind::LIST_BEGIN); }
    void writeObjectListEnd() override { add(Token::Kind::LIST_END); }
    void writeMapBegin() override { add(Token::Kind::MAP_BEGIN); }
    // A key is one token with no end marker; the value that belongs to it is whatever is written
    // next.
    void writeMapKey(const base::core::String& key) override
    {
        mTokens.push_back({Token::Kind::MAP_KEY, nullptr, key, 0});
    }
    void writeMapEnd() override { add(Token::Kind::MAP_END); }

private:
    void add(Token::Kind kind) { mTokens.push_back({kind, nullptr, std::monostate{}, 0}); }
    // Keeps the address of the type, not a copy, so the identifier must outlive the tokens. The
    // value is taken by value and moved, which saves a second copy of a large array.
    void addValue(const io::TypeIdentifier& type, Token::Value value)
    {
        mTokens.push_back({Token::Kind::VALUE, &type, std::move(value), 0});
    }

    std::vector<Token> mTokens;
};

// Reads are strictly sequential and each must ask for exactly the type that was recorded: an int32
// token read with readInt64 throws, even though the number would fit.
class ScriptedObjectInput final : public io::ObjectInput {
public:
    explicit ScriptedObjectInput(std::vector<Token> tokens) : mTokens(std::move(tokens)) {}

    /// How many tokens have been consumed.
    std::size_t getPosition() const noexcept { return mPosition; }
    // Worth checking at the end of a test, since leftover tokens are not reported by themselves.
    bool isAtEnd() const noexcept { return mPosition == mTokens.size(); }

    void close() override {}
    bool isBinary() const override { return true; }
    const io::TypeIdentifier& readTypeIdentifier() override;
    // The cast loses nothing for a recorded script, because the token was widened from an int8. A
    // token built by hand with a larger number would be cut down silently.
    std::int8_t readByte() override { return static_cast<std::int8_t>(integer(io::ByteTypeIdentifier::INSTANCE)); }
    std::int16_t readInt16() override
    {
        return static_cast<std::int16_t>(integer(io::Int16TypeIdentifier::INSTANCE));
    }
    std::int32_t readInt32() override
    {
        return static_cast<std::int32_t>(integer(io::Int32TypeIdentifier::INSTANCE));
    }
    std::int64_t readInt64() override { return integer(io::Int64TypeIdentifier::INSTANCE); }
    bool readBool() override { return value<bool>(io::BoolTypeIdentifier::INSTANCE); }
    float readFloat() override { return static_cast<float>(value<double>(io::FloatTypeIdentifier::INSTANCE)); }
    double readDouble() override { return value<double>(io::DoubleTypeIdentifier::INSTANCE); }
    base::core::String readString() override { return value<base::core::String>(io::StringTypeIdentifier::INSTANCE); }
    // Yields the recorded index as it is; finding the object it stands for is left to the caller.
    std::int32_t readObjectReference() override
    {
        return static_cast<std::int32_t>(integer(io::ObjectReferenceTypeIdentifier::INSTANCE));
    }
    base::core::String readExternalObjectReference() override
    {
        return value<base::core::String>(io::ExternalObjectReferenceTypeIdentifier::INSTANCE);
    }
    base::core::UUID readUUID() override { return value<base::core::UUID>(io::UUIDTypeIdentifier::INSTANCE); }
    io::ClassIdentifier readObjectBegin() override;
    void readObjectEnd() override { expect(Token::Kind::OBJECT_END); }
    // A pure look-ahead, to be used as a loop condition before readObjectEnd. If the script ends
    // without the closing token it throws instead of returning false, so such a loop cannot run on
    // for ever.
    bool isAtObjectEnd() override { return peek().kind == Token::Kind::OBJECT_END; }
    io::PropertyIdentifier readPropertyBegin() override;
    void readPropertyEnd() override { expect(Token::Kind::PROPERTY_END); }
    void readObjectListBegin() override { expect(Token::Kind::LIST_BEGIN); }
    bool isAtObjectListEnd() override { return peek().kind == Token::Kind::LIST_END; }
    // A list item begins like any other value, so a null item is already consumed by this call and
    // needs no further read.
    const io::TypeIdentifier& readObjectListItemType() override { return readTypeIdentifier(); }
    void readObjectListEnd() override { expect(Token::Kind::LIST_END); }
    void readMapBegin() override { expect(Token::Kind::MAP_BEGIN); }
    bool isAtMapEnd() override { return peek().kind == Token::Kind::MAP_END; }
    // Consumes just the key; the caller then reads the value in the usual way, starting with
    // readTypeIdentifier if its type is not known.
    base::core::String readMapKey() override;
    void readMapEnd() override { expect(Token::Kind::MAP_END); }
    // Like the other array readers, adds to the vector instead of replacing its contents: reading
    // 3, 4 into a vector that holds 1, 2 leaves 1, 2, 3, 4. A caller that wants just the new
    // elements passes an empty one.
    void readByteArray(std::vector<std::uint8_t>& values) override
    {
        append(io::ByteArrayTypeIdentifier::INSTANCE, values);
    }
    void readInt16Array(std::vector<std::int16_t>& values) override
    {
        append(io::Int16ArrayTypeIdentifier::INSTANCE, values);
    }
    void readInt32Array(std::vector<std::int32_t>& values) override
    {
        append(io::Int32ArrayTypeIdentifier::INSTANCE, values);
    }
    void readInt64Array(std::vector<std::int64_t>& values) override
    {
        append(io::Int64ArrayTypeIdentifier::INSTANCE, values);
    }
    void readFloatArray(std::vector<float>& values) override { append(io::FloatArrayTypeIdentifier::INSTANCE, values); }
    void readDoubleArray(std::vector<double>& values) override
    {
        append(io::DoubleArrayTypeIdentifier::INSTANCE, values);
    }
    void readStringArray(std::vector<base::core::String>& values) override
    {
        append(io::StringArrayTypeIdentifier::INSTANCE, values);
    }
    void readBoolArray(std::vector<bool>& values) override { append(io::BoolArrayTypeIdentifier::INSTANCE, values); }

private:
    // The next token without consuming it; throws at the end of the script. The other reads build
    // on it, so none of them can run past the last token.
    const Token& peek() const;
    // Consumes the next token if it has this kind. The returned reference stays valid after the
    // position moves on, because the token list is not changed after construction.
    const Token& expect(Token::Kind kind);
    const Token& expectValue(const io::TypeIdentifier& type);
    // Returns the full int64; the callers narrow it to the width they promise.
    std::int64_t integer(const io::TypeIdentifier& type) { return std::get<std::int64_t>(expectValue(type).value); }
    template <typename T>
    T value(const io::TypeIdentifier& type)
    {
        // T has to be the alternative that the recorder stores for this type, such as double for a
        // float token. Any other choice makes std::get throw std::bad_variant_access, not a
        // ScriptException.
        return std::get<T>(expectValue(type).value);
    }
    template <typename T>
    void append(const io::TypeIdentifier& type, std::vector<T>& values)
    {
        const auto& read = std::get<std::vector<T>>(expectValue(type).value);
        values.insert(values.end(), read.begin(), read.end());
    }

    std::vector<Token> mTokens;
    // Index of the next token to read, from 0 up to and including the number of tokens, where that
    // last value means the script is used up. It moves forward only, so a script can be played
    // once per input.
    std::size_t mPosition = 0;
};

} // namespace orrery::core::tests
