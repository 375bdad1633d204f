/*
 * Decodes a prefix-coded expression into a node tree and evaluates that tree against one message.
 * A byte array is wrapped in a stream and goes the same way as a caller's own stream: a decoder
 * reads a code, then recursively the operands that follow it, and returns the root. Two-operand
 * nodes are made through a table indexed by the code, so the enum's numbers and the table's order
 * must change together. Evaluation hands the event down to the leaves and combines int32 results
 * upward, with 0 as false and anything else as true.
 */
#include "engine/midi/MidiEventExpression.h"

#include "base/core/InputStream.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/String.h"

#include <utility>

namespace engine {

namespace {

using base::core::SmartPtr;

// With bits, this lets arithmetic run on unsigned words, where overflow wraps; signed overflow
// would be undefined. 0xFFFFFFFF comes back as -1.
std::int32_t wrap(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t status(const midi::MidiEvent& event) { return event.message & 0xFF; }
// The mask keeps 0 to 127 and drops the byte's top bit. Message 0x643C90 has status 0x90, data 1
// of 60 and data 2 of 100.
std::int32_t data1(const midi::MidiEvent& event) { return (event.message >> 8) & 0x7F; }
std::int32_t data2(const midi::MidiEvent& event) { return (event.message >> 16) & 0x7F; }

class IntLiteralMidiEventExpression final : public MidiEventExpression {
public:
    explicit IntLiteralMidiEventExpression(std::int32_t value) : mValue(value) {}
    std::int32_t evaluate(const midi::MidiEvent&) const noexcept override { return mValue; }

private:
    const std::int32_t mValue;
};

class NotMidiEventExpression final : public MidiEventExpression {
public:
    explicit NotMidiEventExpression(SmartPtr<MidiEventExpression> operand) : mOperand(std::move(operand)) {}
    std::int32_t evaluate(const midi::MidiEvent& event) const noexcept override
    {
        // A logical not, not a bitwise one: 5 gives 0 and 0 gives 1.
        return mOperand->evaluate(event) == 0 ? 1 : 0;
    }

private:
    const SmartPtr<MidiEventExpression> mOperand;
};

/// The five variables differ only in the part of the message they take.
template <std::int32_t (*TAKE)(const midi::MidiEvent&)>
class VariableMidiEventExpression final : public MidiEventExpression {
public:
    std::int32_t evaluate(const midi::MidiEvent& event) const noexcept override { return TAKE(event); }
};

// Puts the status highest, the reverse of the message's own byte order: 0x643C90 becomes 0x903C64.
// The largest result, 0xFF7F7F, stays far inside int32.
std::int32_t eventValue(const midi::MidiEvent& event) { return status(event) * 65536 + data1(event) * 256 + data2(event); }
// System messages, 0xF0 and up, carry no channel and give 0, the same as the first channel; an
// expression that must tell them apart has to test the status too. 0x93 gives 3.
std::int32_t channel(const midi::MidiEvent& event) { return status(event) >= 0xF0 ? 0 : status(event) & 0x0F; }

using EventVariableMidiEventExpression = VariableMidiEventExpression<eventValue>;
using StatusVariableMidiEventExpression = VariableMidiEventExpression<status>;
using Data1VariableMidiEventExpression = VariableMidiEventExpression<data1>;
using Data2VariableMidiEventExpression = VariableMidiEventExpression<data2>;
using ChannelVariableMidiEventExpression = VariableMidiEventExpression<channel>;

/// Binary nodes evaluate both operands, left first, then combine them; only and and or skip the right one.
template <std::int32_t (*COMBINE)(std::int32_t, std::int32_t)>
class BinaryMidiEventExpression final : public MidiEventExpression {
public:
    BinaryMidiEventExpression(SmartPtr<MidiEventExpression> left, SmartPtr<MidiEventExpression> right)
        : mLeft(std::move(left)), mRight(std::move(right))
    {
    }
    std::int32_t evaluate(const midi::MidiEvent& event) const noexcept override
    {
        // A statement of its own, because C++ leaves the order in which call arguments are
        // evaluated open.
        const std::int32_t left = mLeft->evaluate(event);
        return COMBINE(left, mRight->evaluate(event));
    }

private:
    const SmartPtr<MidiEventExpression> mLeft;
    const SmartPtr<MidiEventExpression> mRight;
};

// The parameter is the truth value of the left operand that settles the result: false for and,
// true for or. The result is 0 or 1 rather than an operand's value, so 2 and 4 gives 1 where the
// bitwise form gives 0.
template <bool SHORT_CIRCUIT_ON_NONZERO>
class LogicalMidiEventExpression final : public MidiEventExpression {
public:
    LogicalMidiEventExpression(SmartPtr<MidiEventExpression> left, SmartPtr<MidiEventExpression> right)
        : mLeft(std::move(left)), mRight(std::move(right))
    {
    }
    std::int32_t evaluate(const midi::MidiEvent& event) const noexcept override
    {
        if ((mLeft->evaluate(event) != 0) == SHORT_CIRCUIT_ON_NONZERO) {
            return SHORT_CIRCUIT_ON_NONZERO ? 1 : 0;
        }
        return mRight->evaluate(event) != 0 ? 1 : 0;
    }

private:
    const SmartPtr<MidiEventExpression> mLeft;
    const SmartPtr<MidiEventExpression> mRight;
};

using AndMidiEventExpression = LogicalMidiEventExpression<false>;
using OrMidiEventExpression = LogicalMidiEventExpression<true>;

// The comparisons are signed and turn their bool into 1 or 0, so their results can feed arithmetic
// as well as logic.
std::int32_t equals(std::int32_t a, std::int32_t b) { return a == b; }
std::int32_t notEquals(std::int32_t a, std::int32_t b) { return a != b; }
std::int32_t lessThan(std::int32_t a, std::int32_t b) { return a < b; }
std::int32_t lessThanEquals(std::int32_t a, std::int32_t b) { return a <= b; }
std::int32_t greaterThan(std::int32_t a, std::int32_t b) { return a > b; }
std::int32_t greaterThanEquals(std::int32_t a, std::int32_t b) { return a >= b; }
std::int32_t bitAnd(std::int32_t a, std::int32_t b) { return a & b; }
std::int32_t bitOr(std::int32_t a, std::int32_t b) { return a | b; }
std::int32_t bitXOr(std::int32_t a, std::int32_t b) { return a ^ b; }
std::int32_t plus(std::int32_t a, std::int32_t b) { return wrap(bits(a) + bits(b)); }
std::int32_t minus(std::int32_t a, std::int32_t b) { return wrap(bits(a) - bits(b)); }
std::int32_t multiply(std::int32_t a, std::int32_t b) { return wrap(bits(a) * bits(b)); }
// A divisor that only turns 0 (or -1 below the smallest int32) at run time must not stop the audio thread.
std::int32_t divide(std::int32_t a, std::int32_t b)
{
    if (b == 0) {
        return 0;
    }
    // Negating in unsigned words makes the smallest int32 divided by -1 wrap to itself. Other
    // quotients are cut toward zero: -7 / 2 gives -3.
    return b == -1 ? wrap(0u - bits(a)) : a / b;
}
// By -1 the remainder is 0 anyway, and skipping % avoids its undefined case at the smallest int32.
// Otherwise the sign follows the dividend: -7 by 3 gives -1.
std::int32_t remainder(std::int32_t a, std::int32_t b) { return b == 0 || b == -1 ? 0 : a % b; }
// Only the low five bits of the count are used, since shifting by 32 or more is undefined: 33
// shifts by 1, -1 by 31.
std::int32_t shiftLeft(std::int32_t a, std::int32_t b) { return wrap(bits(a) << (bits(b) & 31u)); }
// Copies of the sign bit move in from the left: -8 shifted by 1 gives -4.
std::int32_t shiftRight(std::int32_t a, std::int32_t b) { return a >> (bits(b) & 31u); }

using BinaryNodeMaker = SmartPtr<MidiEventExpression> (*)(SmartPtr<MidiEventExpression>,
                                                           SmartPtr<MidiEventExpression>);

// Gives every node class a maker of one signature, so that a plain table can hold them.
template <typename Node>
SmartPtr<MidiEventExpression> makeBinary(SmartPtr<MidiEventExpression> left, SmartPtr<MidiEventExpression> right)
{
    return SmartPtr<MidiEventExpression>(new Node(std::move(left), std::move(right)));
}

/// Indexed by code, 0..18; NOT (2) has one operand and is built apart.
constexpr BinaryNodeMaker BINARY_NODES[] = {
    makeBinary<AndMidiEventExpression>,
    makeBinary<OrMidiEventExpression>,
    nullptr,
    makeBinary<BinaryMidiEventExpression<equals>>,
    makeBinary<BinaryMidiEventExpression<notEquals>>,
    makeBinary<BinaryMidiEventExpression<lessThan>>,
    makeBinary<BinaryMidiEventExpression<lessThanEquals>>,
    makeBinary<BinaryMidiEventExpression<greaterThan>>,
    makeBinary<BinaryMidiEventExpression<greaterThanEquals>>,
    makeBinary<BinaryMidiEventExpression<bitAnd>>,
    makeBinary<BinaryMidiEventExpression<bitOr>>,
    makeBinary<BinaryMidiEventExpression<bitXOr>>,
    makeBinary<BinaryMidiEventExpression<plus>>,
    makeBinary<BinaryMidiEventExpression<minus>>,
    makeBinary<BinaryMidiEventExpression<multiply>>,
    makeBinary<BinaryMidiEventExpression<divide>>,
    makeBinary<BinaryMidiEventExpression<remainder>>,
    makeBinary<BinaryMidiEventExpression<shiftLeft>>,
    makeBinary<BinaryMidiEventExpression<shiftRight>>,
};

[[noreturn]] void refuse(const char* reason)
{
    throw MidiEventExpressionException(base::core::String(reason));
}

// Serves one expression: the node count runs over the whole tree, and the zero flag carries a fact
// from a finished decode to its caller.
class Decoder {
public:
    explicit Decoder(base::core::InputStream& stream) : mStream(stream) {}

    // The root has depth 1, so level 1024 is still accepted. The words 12, 24, 21, 5 build data 1
    // plus the literal 5, which gives 65 for a data 1 of 60.
    SmartPtr<MidiEventExpression> decode(int depth)
    {
        if (depth > MidiEventExpression::MAX_DEPTH) {
            refuse("MIDI event expression nested deeper than 1024 levels");
        }
        if (++mNodeCount > MidiEventExpression::MAX_NODES) {
            refuse("MIDI event expression of more than 65536 nodes");
        }
        const std::int32_t code = mStream.readInt32();
        // Cleared for each node, so the branches that leave it alone report a node that is no
        // literal 0.
        mZeroLiteral = false;
        switch (code) {
        case MidiEventExpression::NOT: {
            SmartPtr<MidiEventExpression> operand = decode(depth + 1);
            // The operand may have set the flag, but not 0 is 1: without this reset, dividing by
            // it would be refused.
            mZeroLiteral = false;
            return new NotMidiEventExpression(std::move(operand));
        }
        case MidiEventExpression::TRUE_LITERAL:
            return new IntLiteralMidiEventExpression(1);
        case MidiEventExpression::FALSE_LITERAL:
            mZeroLiteral = true;
            return new IntLiteralMidiEventExpression(0);
        case MidiEventExpression::INT_LITERAL: {
            const std::int32_t value = mStream.readInt32();
            mZeroLiteral = value == 0;
            return new IntLiteralMidiEventExpression(value);
        }
        case MidiEventExpression::EVENT_VARIABLE:
            return new EventVariableMidiEventExpression();
        case MidiEventExpression::STATUS_VARIABLE:
            return new StatusVariableMidiEventExpression();
        case MidiEventExpression::DATA1_VARIABLE:
            return new Data1VariableMidiEventExpression();
        case MidiEventExpression::DATA2_VARIABLE:
            return new Data2VariableMidiEventExpression();
        case MidiEventExpression::CHANNEL_VARIABLE:
            return new ChannelVariableMidiEventExpression();
        default:
            break;
        }
        // Keeps the table index within 0 to 18. NOT has returned above, so its null entry is not
        // reached.
        if (code < MidiEventExpression::AND || code > MidiEventExpression::SHIFT_RIGHT) {
            refuse("Invalid MIDI event Expression type");
        }
        // Two statements keep the stream order, left operand first.
        SmartPtr<MidiEventExpression> left = decode(depth + 1);
        SmartPtr<MidiEventExpression> right = decode(depth + 1);
        // The right operand was decoded last, so the flag speaks for it. Clearing it keeps this
        // node from passing for a literal: in 10 / (5 + 0) the sum would otherwise be refused as a
        // 0 divisor. A computed zero such as 0 * 5 is accepted.
        const bool rightIsZero = std::exchange(mZeroLiteral, false);
        // A divisor that is 0 by construction is a faulty encoding; one that turns 0 at run time gives 0.
        if (rightIsZero && code == MidiEventExpression::DIVIDE) {
            refuse("MIDI event expression divides by the constant 0");
        }
        if (rightIsZero && code == MidiEventExpression::REMAINDER) {
            refuse("MIDI event expression takes a remainder by the constant 0");
        }
        return BINARY_NODES[code](std::move(left), std::move(right));
    }

private:
    base::core::InputStream& mStream;
    int mNodeCount = 0;
    /// Whether the node decoded last is a literal 0.
    bool mZeroLiteral = false;
};

} // namespace

// A new decoder for each call starts the node count afresh. Nothing past the expression's last
// word is read here.
SmartPtr<MidiEventExpression> MidiEventExpression::read(base::core::InputStream& stream)
{
    return Decoder(stream).decode(1);
}

base::core::SmartPtr<MidiEventExpression> MidiEventExpression::decode(const std::vector<std::uint8_t>& bytes)
{
    base::core::MemoryInputStream stream(bytes.data(), bytes.size(), nullptr, base::core::EndianMode::LITTLE);
    // The stream and the bytes are needed only until this returns, as the nodes keep their own
    // values.
    return read(stream);
}

} // namespace engine
