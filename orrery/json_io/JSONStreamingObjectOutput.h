// orrery/json_io/JSONStreamingObjectOutput.h — writes object graphs as JSON object text with a fixed layout
// (one TAB per nesting level, a line per property), so that two writers fed the same calls write the same bytes.
// An object is a header with the bare keys class, object_id and data, its properties keyed "name(id)" inside
// data; arrays and maps come in a wrapper naming their type; references are { object_ref : n } and
// { ext_object_ref : "text" }. Real numbers are written as the shortest text that reads back as the same value.
//
// The writer streams: every character goes to the stream at once, and it keeps only its nesting stacks and the
// object counter. It checks nothing of the calling grammar (ObjectOutput.h) but the balance of its own stacks.
// One thread at a time.
#pragma once

#include "orrery/core/ObjectOutput.h"

#include "base/core/IndentableOutput.h"
#include "base/core/OutputStream.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orrery::json_io {

class JSONStreamingObjectOutput final : public io::ObjectOutput {
public:
    /// escapeNonLatin1: strings write the characters U+0100..U+FFFF as \u escapes.
    JSONStreamingObjectOutput(base::core::SmartPtr<base::core::OutputStream> stream, bool escapeNonLatin1);

    void close() override { mOutput->close(); }
    void flush() override { mOutput->flush(); }
    bool isBinary() const override { return false; }

    void writeByte(std::int8_t value) override;
    void writeInt16(std::int16_t value) override;
    void writeInt32(std::int32_t value) override;
    void writeInt64(std::int64_t value) override;
    void writeBool(bool value) override;
    /// Non-finite values are written as inf, -inf or nan, which the JSON reader does not take back.
    void writeFloat(float value) override;
    void writeDouble(double value) override;
    void writeString(const base::core::String& value) override;
    void writeObjectReference(std::int32_t writeIndex) override;
    void writeExternalObjectReference(const base::core::String& reference) override;
    void writeUUID(const base::core::UUID& value) override;

    /// The class text is the name as it is (not escaped), with "(id)" after it unless the id is 0; the id alone
    /// when the name is empty. The header numbers the objects from 1 in writing order.
    void writeObjectBegin(std::int32_t classId, const base::core::String& qualifiedClassName) override;
    void writeObjectEnd() override;
    void writeNull() override;
    /// The key is built like the class text of writeObjectBegin.
    void writePropertyBegin(const base::core::String& name, std::int32_t memberId) override;
    void writePropertyEnd() override {}

    void writeByteArray(const std::vector<std::uint8_t>& values) override;
    void writeInt16Array(const std::vector<std::int16_t>& values) override;
    void writeInt32Array(const std::vector<std::int32_t>& values) override;
    void writeInt64Array(const std::vector<std::int64_t>& values) override;
    void writeFloatArray(const std::vector<float>& values) override;
    void writeDoubleArray(const std::vector<double>& values) override;
    void writeStringArray(const std::vector<base::core::String>& values) override;
    void writeBoolArray(const std::vector<bool>& values) override;

    void writeObjectListBegin() override;
    void writeObjectListEnd() override;
    void writeMapBegin() override;
    void writeMapKey(const base::core::String& key) override;
    void writeMapEnd() override;

private:
    enum class State : std::uint8_t { TOP_LEVEL, OBJECT, OBJECT_LIST, MAP };

    void printAscii(std::string_view ascii);
    void printText(const base::core::String& text) { mOutput->print(text); }
    void printStringLiteral(const base::core::String& value);
    /// name(id), the name alone for id 0, the id alone for an empty name.
    void printIdentifier(const base::core::String& name, std::int32_t id);
    void printInteger(std::int64_t value);
    void newLine() { mOutput->newLine(); }
    /// A line break unless the output stands at the start of a line.
    void lineStart() { mOutput->ensureNewLine(); }
    /// Before an item of an object list: a comma unless it is the list's first.
    void listSeparator();
    /// True when the innermost list or map has had no item yet; it has one from now on.
    bool takeContainerFirst();

    void pushState(State state);
    /// Leaves the innermost object, list or map, which must be of that state: else the caller broke the grammar.
    void popState(State state);

    /// type: the array's type name; printItem prints one element.
    template <typename T, typename PrintItem>
    void writeArray(const char* type, const std::vector<T>& values, PrintItem printItem);

    const base::core::SmartPtr<base::core::IndentableOutput> mOutput;
    const bool mEscapeNonLatin1;
    std::vector<State> mStates;
    /// One entry per open list or map: true until its first item or key.
    std::vector<bool> mContainerFirst;
    /// One entry per open object: true until its first property.
    std::vector<bool> mPropertyFirst;
    std::int32_t mNextObjectId = 1;
};

} // namespace orrery::json_io
