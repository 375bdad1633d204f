// engine/midi/MidiEventExpression.h — a small integer expression over one MIDI message, decoded from its prefix
// encoding into an immutable tree of nodes. The bytes come from documents and from the front end, so decoding
// refuses anything it cannot build a bounded tree from, and evaluation is defined for every message and every
// operand (division by 0 gives 0, arithmetic wraps), never allocating: it runs for each incoming message.
#pragma once

#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "engine/midi/MidiEvent.h"

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
}

namespace engine {

/// An encoding that does not describe a tree the engine will build.
class MidiEventExpressionException : public base::core::RuntimeException {
public:
    using RuntimeException::RuntimeException;
    MidiEventExpressionException* clone() const override
    {
        return new MidiEventExpressionException(*this, CloneTag{});
    }

protected:
    MidiEventExpressionException(const MidiEventExpressionException& other, CloneTag tag)
        : RuntimeException(other, tag)
    {
    }
};

class MidiEventExpression : public base::core::Object {
public:
    /// Node codes of the encoding.
    enum Code : std::int32_t {
        AND = 0,
        OR = 1,
        NOT = 2,
        EQUALS = 3,
        NOT_EQUALS = 4,
        LESS_THAN = 5,
        LESS_THAN_EQUALS = 6,
        GREATER_THAN = 7,
        GREATER_THAN_EQUALS = 8,
        BIT_AND = 9,
        BIT_OR = 10,
        BIT_XOR = 11,
        PLUS = 12,
        MINUS = 13,
        MULTIPLY = 14,
        DIVIDE = 15,
        REMAINDER = 16,
        SHIFT_LEFT = 17,
        SHIFT_RIGHT = 18,
        TRUE_LITERAL = 19,
        FALSE_LITERAL = 20,
        INT_LITERAL = 21,
        EVENT_VARIABLE = 22,
        STATUS_VARIABLE = 23,
        DATA1_VARIABLE = 24,
        DATA2_VARIABLE = 25,
        CHANNEL_VARIABLE = 26,
    };

    /// Bounds on what one encoding may build: the decoder and the evaluator recurse once per level.
    static constexpr int MAX_DEPTH = 1024;
    static constexpr int MAX_NODES = 65536;

    /// Decodes one expression from the stream's int32s in the stream's byte order. Throws
    /// MidiEventExpressionException for an unknown code, a tree beyond the bounds or a constant 0 divisor, and
    /// passes on the stream's failure when the data ends inside the expression.
    static base::core::SmartPtr<MidiEventExpression> read(base::core::InputStream& stream);
    /// Decodes the expression that a document's byte array holds, in little-endian words; bytes after the
    /// expression are ignored. Throws as read does.
    static base::core::SmartPtr<MidiEventExpression> decode(const std::vector<std::uint8_t>& bytes);

    virtual std::int32_t evaluate(const midi::MidiEvent& event) const noexcept = 0;
};

} // namespace engine
