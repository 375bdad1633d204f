/*
 * Turns a run of write calls into indented object text, sent straight to the stream. A caller
 * opens an object, list or map, writes its contents and closes it; mStates records what is open,
 * while mPropertyFirst and mContainerFirst remember whether the next property, item or key needs a
 * comma before it. Separators are written ahead of an entry, not after it, so nothing has to be
 * known about what follows. Begin and end calls must pair up, since popState accepts only the
 * innermost open kind.
 */
#include "orrery/json_io/JSONStreamingObjectOutput.h"

#include "orrery/core/TypeIdentifier.h"

#include "base/core/Assert.h"
#include "base/json_scanner/EscapeString.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace orrery::json_io {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// Number text in a fixed buffer: a double takes at most 24 characters in either form, plus ".0".
class NumberText {
public:
    // The format pack is empty for integers and holds a chars_format for reals. The conversion's
    // error code is not looked at, so callers must ask only for forms that fit in the buffer.
    template <typename Number, typename... Format>
    explicit NumberText(Number value, Format... format)
    {
        char* const begin = mCharacters.data();
        const char* const end = std::to_chars(begin, begin + mCharacters.size(), value, format...).ptr;
        mLength = static_cast<std::size_t>(end - begin);
    }

    std::string_view view() const noexcept { return {mCharacters.data(), mLength}; }
    void appendPointZeroUnlessPresent()
    {
        if (view().find('.') == std::string_view::npos) {
            mCharacters[mLength++] = '.';
            mCharacters[mLength++] = '0';
        }
    }

private:
    std::array<char, 48> mCharacters{};
    std::size_t mLength = 0;
};

/// The shortest digits that read back as the value, laid out as printf's "%g" lays out six digits (or more, when
/// more are needed): the exponent form when the decimal exponent is below -4 or reaches the digit count, else the
/// plain form, which gets ".0" when it has no point, so that it reads as a real literal. Values that six digits
/// name exactly are therefore written just as "%g" writes them.
template <typename Real>
NumberText shortestRealText(Real value)
{
    NumberText scientific(value, std::chars_format::scientific);
    // inf and nan have no exponent part, so the search for 'e' below would find nothing to parse.
    if (!std::isfinite(value)) {
        return scientific;
    }
    // The form is [-]d[.ddd]e(+|-)dd.
    const std::string_view text = scientific.view();
    const std::size_t exponentAt = text.find('e');
    int exponent = 0;
    // from_chars takes no leading plus sign, so the sign is stepped over here and applied
    // afterwards: for 1e-05 it reads 05 as 5, which is then negated.
    std::from_chars(text.data() + exponentAt + 2, text.data() + text.size(), exponent);
    if (text[exponentAt + 1] == '-') {
        exponent = -exponent;
    }
    const auto isDigit = [](char character) { return character >= '0' && character <= '9'; };
    const auto digitCount = static_cast<int>(std::count_if(text.begin(), text.begin() + exponentAt, isDigit));
    // 1e+05 has exponent 5, below the minimum of 6, and becomes 100000.0, while 1e+06 stays as it
    // is. 1.234567e+06 has 7 digits, so its exponent 6 still gives 1234567.0.
    if (exponent < -4 || exponent >= std::max(digitCount, 6)) {
        return scientific;
    }
    // The range check above must come first: the plain form of a value such as 1e300 needs about
    // 300 characters and would not fit in NumberText.
    NumberText plain(value, std::chars_format::fixed);
    plain.appendPointZeroUnlessPresent();
    return plain;
}

/// The reader takes a real literal as the double nearest to its text and narrows that to float. For a few floats
/// (7.038531e-26 is one) this double rounding misses the float that the float's shortest text names; those are
/// written with the digits of their exact double value instead.
NumberText realText(float value)
{
    NumberText text = shortestRealText(value);
    double read = 0;
    const std::string_view view = text.view();
    if (std::isfinite(value) && std::from_chars(view.data(), view.data() + view.size(), read).ec == std::errc() &&
        static_cast<float>(read) != value) {
        // Widening a float to double is exact, so this text reads back as that very double and
        // narrows to the original float.
        return shortestRealText(static_cast<double>(value));
    }
    return text;
}

NumberText realText(double value)
{
    return shortestRealText(value);
}

constexpr std::string_view TYPE_KEY = "type";
constexpr std::string_view CLASS_KEY = "class";
constexpr std::string_view OBJECT_ID_KEY = "object_id";
constexpr std::string_view DATA_KEY = "data";
constexpr std::string_view OBJECT_REFERENCE_KEY = "object_ref";
constexpr std::string_view EXTERNAL_REFERENCE_KEY = "ext_object_ref";

} // namespace

// The TOP_LEVEL entry stays at the bottom of mStates for the writer's whole life, so
// mStates.back() is valid even when nothing is open.
JSONStreamingObjectOutput::JSONStreamingObjectOutput(SmartPtr<base::core::OutputStream> stream, bool escapeNonLatin1)
    : mOutput(base::core::makeSmart<base::core::IndentableOutput>(std::move(stream))),
      mEscapeNonLatin1(escapeNonLatin1), mStates{State::TOP_LEVEL}
{
}

// Each char is widened to one code point, which is right for ASCII only; text that may hold other
// characters goes through printText.
void JSONStreamingObjectOutput::printAscii(std::string_view ascii)
{
    for (const char character : ascii) {
        mOutput->printChar(static_cast<char32_t>(character));
    }
}

void JSONStreamingObjectOutput::printStringLiteral(const String& value)
{
    printText(base::json_scanner::escapeString(value, mEscapeNonLatin1));
}

void JSONStreamingObjectOutput::printIdentifier(const String& name, std::int32_t id)
{
    if (name.isEmpty()) {
        printInteger(id);
        return;
    }
    printText(name);
    if (id != 0) {
        printAscii("(");
        printInteger(id);
        printAscii(")");
    }
}

// The temporary NumberText lives until the end of the full expression, so the view into its buffer
// is valid while printAscii reads it.
void JSONStreamingObjectOutput::printInteger(std::int64_t value)
{
    printAscii(NumberText(value).view());
}

void JSONStreamingObjectOutput::listSeparator()
{
    // The state is tested first so that a value in an object or map, or at top level, leaves the
    // flags alone: there the key has already written the comma, or none is needed.
    if (mStates.back() == State::OBJECT_LIST && !takeContainerFirst()) {
        printAscii(",");
    }
}

bool JSONStreamingObjectOutput::takeContainerFirst()
{
    if (mContainerFirst.empty()) {
        BASE_ILLEGAL_STATE("A JSON object output was given a list item or map key outside a list or map");
    }
    // The copy must be a real bool: back() of a vector<bool> returns a proxy, which would show
    // false after the next line.
    const bool first = mContainerFirst.back();
    mContainerFirst.back() = false;
    return first;
}

// Each entry above TOP_LEVEL has exactly one flag, in mPropertyFirst for an object and in
// mContainerFirst for a list or map. A list in an object in a list thus leaves two container flags
// and one property flag.
void JSONStreamingObjectOutput::pushState(State state)
{
    mStates.push_back(state);
    if (state == State::OBJECT) {
        mPropertyFirst.push_back(true);
    } else {
        mContainerFirst.push_back(true);
    }
}

void JSONStreamingObjectOutput::popState(State state)
{
    if (mStates.size() < 2 || mStates.back() != state) {
        BASE_ILLEGAL_STATE("A JSON object output was asked to end a list, map or object that is not open");
    }
    mStates.pop_back();
    if (state == State::OBJECT) {
        mPropertyFirst.pop_back();
    } else {
        mContainerFirst.pop_back();
    }
}

void JSONStreamingObjectOutput::writeByte(std::int8_t value)
{
    printInteger(value);
}

void JSONStreamingObjectOutput::writeInt16(std::int16_t value)
{
    printInteger(value);
}

void JSONStreamingObjectOutput::writeInt32(std::int32_t value)
{
    printInteger(value);
}

void JSONStreamingObjectOutput::writeInt64(std::int64_t value)
{
    printInteger(value);
}

void JSONStreamingObjectOutput::writeBool(bool value)
{
    printAscii(value ? "true" : "false");
}

void JSONStreamingObjectOutput::writeFloat(float value)
{
    printAscii(realText(value).view());
}

void JSONStreamingObjectOutput::writeDouble(double value)
{
    printAscii(realText(value).view());
}

void JSONStreamingObjectOutput::writeString(const String& value)
{
    printStringLiteral(value);
}

void JSONStreamingObjectOutput::writeObjectReference(std::int32_t writeIndex)
{
    listSeparator();
    printAscii("{ ");
    printAscii(OBJECT_REFERENCE_KEY);
    printAscii(" : ");
    printInteger(writeIndex);
    printAscii(" }");
}

void JSONStreamingObjectOutput::writeExternalObjectReference(const String& reference)
{
    listSeparator();
    printAscii("{ ");
    printAscii(EXTERNAL_REFERENCE_KEY);
    printAscii(" : ");
    printStringLiteral(reference);
    printAscii(" }");
}

// Byte 0x3f becomes "3f", high half first. Sixteen bytes give 32 digits and 4 hyphens, which
// exactly fill the 36 characters.
void JSONStreamingObjectOutput::writeUUID(const base::core::UUID& value)
{
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    // Text order: 8-4-4-4-12 digits.
    std::array<char, 36> text;
    std::size_t length = 0;
    for (std::size_t index = 0; index < value.getBytes().size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            text[length++] = '-';
        }
        text[length++] = HEX_DIGITS[value.getBytes()[index] >> 4];
        text[length++] = HEX_DIGITS[value.getBytes()[index] & 0xF];
    }
    printAscii("\"");
    printAscii(std::string_view(text.data(), length));
    printAscii("\"");
}

void JSONStreamingObjectOutput::writeObjectBegin(std::int32_t classId, const String& qualifiedClassName)
{
    // The comma belongs to the enclosing list, so this must run before pushState makes the new
    // object the innermost state.
    listSeparator();
    lineStart();
    printAscii("{");
    newLine();
    mOutput->indent();
    printAscii(CLASS_KEY);
    printAscii(" : \"");
    printIdentifier(qualifiedClassName, classId);
    printAscii("\",");
    newLine();
    printAscii(OBJECT_ID_KEY);
    printAscii(" : ");
    // Only objects advance this counter; lists, maps, arrays and references take no number.
    printInteger(mNextObjectId++);
    printAscii(",");
    newLine();
    printAscii(DATA_KEY);
    printAscii(" :");
    newLine();
    printAscii("{");
    newLine();
    // This is the second indent, for the properties inside data; writeObjectEnd takes back both
    // levels.
    mOutput->indent();
    pushState(State::OBJECT);
}

void JSONStreamingObjectOutput::writeObjectEnd()
{
    popState(State::OBJECT);
    mOutput->unindent();
    // After a property this ends its line; in an empty object the output already stands at a line
    // start, so no blank line appears.
    lineStart();
    printAscii("}");
    newLine();
    mOutput->unindent();
    printAscii("}");
}

void JSONStreamingObjectOutput::writeNull()
{
    listSeparator();
    printAscii("null");
}

// The comma goes out before lineStart, so it follows the previous property's value and the new key
// begins its own line. That is why writePropertyEnd has nothing to do.
void JSONStreamingObjectOutput::writePropertyBegin(const String& name, std::int32_t memberId)
{
    if (mPropertyFirst.empty()) {
        BASE_ILLEGAL_STATE("A JSON object output was given a property outside an object");
    }
    if (!mPropertyFirst.back()) {
        printAscii(",");
    }
    mPropertyFirst.back() = false;
    lineStart();
    printAscii("\"");
    printIdentifier(name, memberId);
    printAscii("\" : ");
}

// The whole array is written in one call, so a local flag handles the commas and no state is
// pushed. The elements share one line, as in data : [1,2,3], and an empty vector gives [].
template <typename T, typename PrintItem>
void JSONStreamingObjectOutput::writeArray(const char* type, const std::vector<T>& values, PrintItem printItem)
{
    lineStart();
    printAscii("{");
    newLine();
    mOutput->indent();
    printAscii(TYPE_KEY);
    printAscii(" : \"");
    printAscii(type);
    printAscii("\",");
    newLine();
    printAscii(DATA_KEY);
    printAscii(" : [");
    bool first = true;
    for (const T& value : values) {
        if (!std::exchange(first, false)) {
            printAscii(",");
        }
        printItem(value);
    }
    printAscii("]");
    newLine();
    mOutput->unindent();
    printAscii("}");
}

// Bytes are written as signed numbers, as in writeByte: 200 comes out as -56.
void JSONStreamingObjectOutput::writeByteArray(const std::vector<std::uint8_t>& values)
{
    writeArray(io::ByteArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](std::uint8_t value) { printInteger(static_cast<std::int8_t>(value)); });
}

void JSONStreamingObjectOutput::writeInt16Array(const std::vector<std::int16_t>& values)
{
    writeArray(io::Int16ArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](std::int16_t value) { printInteger(value); });
}

void JSONStreamingObjectOutput::writeInt32Array(const std::vector<std::int32_t>& values)
{
    writeArray(io::Int32ArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](std::int32_t value) { printInteger(value); });
}

void JSONStreamingObjectOutput::writeInt64Array(const std::vector<std::int64_t>& values)
{
    writeArray(io::Int64ArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](std::int64_t value) { printInteger(value); });
}

// The float overload of realText is needed here: 0.1f gives 0.1, whereas its double value would
// give 0.10000000149011612.
void JSONStreamingObjectOutput::writeFloatArray(const std::vector<float>& values)
{
    writeArray(io::FloatArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](float value) { printAscii(realText(value).view()); });
}

void JSONStreamingObjectOutput::writeDoubleArray(const std::vector<double>& values)
{
    writeArray(io::DoubleArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](double value) { printAscii(realText(value).view()); });
}

void JSONStreamingObjectOutput::writeStringArray(const std::vector<String>& values)
{
    writeArray(io::StringArrayTypeIdentifier::INSTANCE.getName(), values,
               [this](const String& value) { printStringLiteral(value); });
}

// Elements of a const vector<bool> come by value, so the loop's reference in writeArray binds to a
// temporary bool.
void JSONStreamingObjectOutput::writeBoolArray(const std::vector<bool>& values)
{
    writeArray(io::BoolArrayTypeIdentifier::INSTANCE.getName(), values, [this](bool value) { writeBool(value); });
}

// The bracket starts its own line, below the property key when there is one. The pushed flag is
// still true, so the first item gets no comma.
void JSONStreamingObjectOutput::writeObjectListBegin()
{
    lineStart();
    printAscii("[");
    newLine();
    mOutput->indent();
    pushState(State::OBJECT_LIST);
}

void JSONStreamingObjectOutput::writeObjectListEnd()
{
    popState(State::OBJECT_LIST);
    mOutput->unindent();
    lineStart();
    printAscii("]");
}

void JSONStreamingObjectOutput::writeMapBegin()
{
    pushState(State::MAP);
    lineStart();
    printAscii("{");
    newLine();
    mOutput->indent();
    printAscii(TYPE_KEY);
    printAscii(" : \"");
    printAscii(io::StringToObjectMapTypeIdentifier::INSTANCE.getName());
    printAscii("\",");
    newLine();
    printAscii(DATA_KEY);
    printAscii(" : ");
    newLine();
    printAscii("{");
    newLine();
    mOutput->indent();
}

void JSONStreamingObjectOutput::writeMapKey(const String& key)
{
    // Lists and maps share mContainerFirst, so the kind is checked before the flag is taken. While
    // an object or list is open inside the map, that inner state is on top and a key is refused.
    if (mStates.back() != State::MAP) {
        BASE_ILLEGAL_STATE("A JSON object output was given a map key outside a map");
    }
    if (!takeContainerFirst()) {
        printAscii(",");
        newLine();
    }
    printStringLiteral(key);
    printAscii(" : ");
}

void JSONStreamingObjectOutput::writeMapEnd()
{
    popState(State::MAP);
    mOutput->unindent();
    lineStart();
    printAscii("}");
    newLine();
    mOutput->unindent();
    lineStart();
    printAscii("}");
    // Unlike a list or an object, a map ends with a line break, so the comma of a following
    // property or key stands on a line of its own.
    newLine();
}

} // namespace orrery::json_io
