/*
 * Plays back a recorded token list as an object input and renders such a list as text for test
 * expectations. Reads go through peek, which rejects the end of the script, then a check of the
 * token's kind or type, and only then does the position advance. A failed check throws and leaves
 * the position where it was.
 */
#include "orrery/core/tests/ScriptedObjectIO.h"

#include "orrery/core/SerializationException.h"

#include <sstream>

namespace orrery::core::tests {

namespace {

// Being noreturn lets readTypeIdentifier end in its default case without a return value.
[[noreturn]] void unexpected(const char* what)
{
    throw ScriptException(base::core::String("Script: unexpected ") + what);
}

template <typename T>
void describeElements(std::ostringstream& text, const std::vector<T>& values)
{
    text << '[';
    for (std::size_t index = 0; index < values.size(); ++index) {
        text << (index ? "," : "");
        if constexpr (std::is_same_v<T, base::core::String>) {
            text << values[index].toUtf8();
        } else {
            // The unary plus promotes bytes to int, so 65 prints as 65 and not as a letter. Bools
            // in an array print as 1 or 0, unlike a single bool.
            text << +values[index];
        }
    }
    text << ']';
}

void describeValue(std::ostringstream& text, const Token::Value& value)
{
    std::visit(
        [&text](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
            } else if constexpr (std::is_same_v<Held, base::core::String>) {
                text << ' ' << held.toUtf8();
            } else if constexpr (std::is_same_v<Held, base::core::UUID>) {
                // Prints just the last of the 16 bytes, so test UUIDs have to differ there to be
                // told apart.
                text << " uuid" << +held.getBytes()[15];
            } else if constexpr (std::is_same_v<Held, bool>) {
                // Has to come before the arithmetic branch, because bool is arithmetic too.
                text << (held ? " true" : " false");
            } else if constexpr (std::is_arithmetic_v<Held>) {
                text << ' ' << held;
            } else {
                text << ' ';
                describeElements(text, held);
            }
        },
        value);
}

} // namespace

std::string describe(const std::vector<Token>& tokens)
{
    // Indexed by Token::Kind, so the order must match that enum. Slot 0 is empty because a VALUE
    // prints the name of its type instead.
    static const char* const KINDS[] = {"",           "object",       "end object", "property", "end property",
                                        "list",       "end list",     "map",        "key",      "end map"};
    std::ostringstream text;
    for (const Token& token : tokens) {
        text << (token.kind == Token::Kind::VALUE ? token.type->getName() : KINDS[static_cast<int>(token.kind)]);
        if (token.kind == Token::Kind::OBJECT_BEGIN || token.kind == Token::Kind::PROPERTY_BEGIN) {
            text << ' ' << token.id;
        }
        describeValue(text, token.value);
        text << '\n';
    }
    return text.str();
}

const Token& ScriptedObjectInput::peek() const
{
    if (mPosition == mTokens.size()) {
        unexpected("end of the script");
    }
    return mTokens[mPosition];
}

const Token& ScriptedObjectInput::expect(Token::Kind kind)
{
    if (peek().kind != kind) {
        unexpected("token");
    }
    return mTokens[mPosition++];
}

const Token& ScriptedObjectInput::expectValue(const io::TypeIdentifier& type)
{
    // Types are compared by address, which relies on tokens pointing at the shared INSTANCE
    // objects.
    if (peek().kind != Token::Kind::VALUE || peek().type != &type) {
        unexpected("value");
    }
    return mTokens[mPosition++];
}

const io::TypeIdentifier& ScriptedObjectInput::readTypeIdentifier()
{
    // Just looks ahead: the token stays for the read that follows, except for a null, which has no
    // such read.
    const Token& next = peek();
    switch (next.kind) {
    case Token::Kind::VALUE:
        // A null has nothing to read after its identifier.
        if (next.type == &io::NullObjectTypeIdentifier::INSTANCE) {
            ++mPosition;
        }
        return *next.type;
    case Token::Kind::OBJECT_BEGIN:
        return io::ObjectTypeIdentifier::INSTANCE;
    case Token::Kind::LIST_BEGIN:
        return io::ObjectListTypeIdentifier::INSTANCE;
    case Token::Kind::MAP_BEGIN:
        return io::StringToObjectMapTypeIdentifier::INSTANCE;
    default:
        unexpected("token where a value begins");
    }
}

io::ClassIdentifier ScriptedObjectInput::readObjectBegin()
{
    const Token& token = expect(Token::Kind::OBJECT_BEGIN);
    return {token.id, std::get<base::core::String>(token.value)};
}

io::PropertyIdentifier ScriptedObjectInput::readPropertyBegin()
{
    const Token& token = expect(Token::Kind::PROPERTY_BEGIN);
    return {std::get<base::core::String>(token.value), token.id};
}

base::core::String ScriptedObjectInput::readMapKey()
{
    return std::get<base::core::String>(expect(Token::Kind::MAP_KEY).value);
}

} // namespace orrery::core::tests
