/*
 * Expressions are written as lists of 32-bit codes in prefix order, turned into bytes, read back
 * as a tree and evaluated on a MIDI message. Helpers build the code lists, from two-literal nodes
 * up to trees at the depth and node limits, and decode() carries a list through a memory stream to
 * the reader. One table pairs codes and a message with the expected value, another pairs refused
 * codes with the exact error text. The remaining tests cover byte order, where reading stops, and
 * data that ends too early.
 */
#include "engine/midi/MidiEventExpression.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace engine {
namespace {

using Codes = std::vector<std::int32_t>;
using E = MidiEventExpression;

// Named because it serves both as an operand and as the expected result of the rows that wrap or
// shift into the sign bit.
constexpr std::int32_t INT_MIN_VALUE = std::numeric_limits<std::int32_t>::min();

// Writes four bytes per code. Code 21 becomes 15 00 00 00 in little-endian order and 00 00 00 15
// in big-endian order.
std::vector<std::uint8_t> encode(const Codes& codes, base::core::EndianMode order)
{
    std::vector<std::uint8_t> bytes(codes.size() * 4);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The conversion keeps the bit pattern of negative codes: -5 becomes 0xFFFFFFFB, whose
        // bytes are then taken by plain shifts.
        const auto word = static_cast<std::uint32_t>(codes[i]);
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t shift = order == base::core::EndianMode::LITTLE ? b : 3 - b;
            bytes[i * 4 + b] = static_cast<std::uint8_t>(word >> (8 * shift));
        }
    }
    return bytes;
}

// The bytes and the stream end with this call, so the returned tree has to evaluate without them.
base::core::SmartPtr<MidiEventExpression> decode(const Codes& codes,
                                                 base::core::EndianMode order = base::core::EndianMode::LITTLE)
{
    const std::vector<std::uint8_t> bytes = encode(codes, order);
    base::core::MemoryInputStream stream(bytes.data(), bytes.size(), nullptr, order);
    return MidiEventExpression::read(stream);
}

// Packs the status into the lowest byte, data 1 above it and data 2 above that, without masking:
// 0x90, 60, 100 gives 0x643C90. The event variable has the reverse order, so the table expects
// 0x903C64 for that message, which is 9452644.
std::int32_t message(std::int32_t status, std::int32_t data1 = 0, std::int32_t data2 = 0)
{
    return status | data1 << 8 | data2 << 16;
}

/// A binary node over two literals.
Codes literals(std::int32_t code, std::int32_t left, std::int32_t right)
{
    return {code, E::INT_LITERAL, left, E::INT_LITERAL, right};
}

// The codes are in prefix order, each operator ahead of its operands. In 0, 3, 23, 21, 176, 3, 24,
// 21, 7 the leading 0 joins two comparisons: status (23) with the literal 176, which is 0xB0, and
// data 1 (24) with the literal 7. Code 21 takes the word after it as its value, so that word is
// not a code.
struct EvaluationCase {
    const char* name;
    Codes codes;
    std::int32_t message;
    std::int32_t expected;
};

// Each row decodes its codes and evaluates the tree on one message.
const EvaluationCase EVALUATION_CASES[] = {
    {"control change 7 on channel 1 matches", {0, 3, 23, 21, 176, 3, 24, 21, 7}, message(0xB0, 7, 0x40), 1},
    {"other channel does not match", {0, 3, 23, 21, 176, 3, 24, 21, 7}, message(0xB1, 7), 0},
    {"other controller does not match", {0, 3, 23, 21, 176, 3, 24, 21, 7}, message(0xB0, 8), 0},
    {"true literal", {E::TRUE_LITERAL}, message(0x90, 60, 100), 1},
    {"false literal", {E::FALSE_LITERAL}, message(0x90, 60, 100), 0},
    {"negative int literal", {E::INT_LITERAL, -5}, 0, -5},
    {"channel of a system message", {E::CHANNEL_VARIABLE}, message(0xF8), 0},
    {"channel of a channel message", {E::CHANNEL_VARIABLE}, message(0x9C, 1, 2), 12},
    {"status", {E::STATUS_VARIABLE}, message(0xFE), 0xFE},
    {"data 1 drops its top bit", {E::DATA1_VARIABLE}, 0xFF00 | 0x90, 127},
    {"data 2 drops its top bit", {E::DATA2_VARIABLE}, static_cast<std::int32_t>(0xFFFF0090u), 127},
    {"event of note on", {E::EVENT_VARIABLE}, message(0x90, 60, 100), 9452644},
    {"and skips a right operand (a 0 divisor would give 0 too)", {E::AND, E::FALSE_LITERAL, E::TRUE_LITERAL}, 0, 0},
    {"and of two non-zero values is 1", literals(E::AND, 5, -3), 0, 1},
    {"or with a left 5 is 1", literals(E::OR, 5, 0), 0, 1},
    {"or of two zeros is 0", literals(E::OR, 0, 0), 0, 0},
    {"or of 0 and 7 is 1", literals(E::OR, 0, 7), 0, 1},
    {"not of 0", {E::NOT, E::FALSE_LITERAL}, 0, 1},
    {"not of -1", {E::NOT, E::INT_LITERAL, -1}, 0, 0},
    {"not equals", literals(E::NOT_EQUALS, 1, 2), 0, 1},
    {"less than is signed", literals(E::LESS_THAN, -1, 0), 0, 1},
    {"less than equals", literals(E::LESS_THAN_EQUALS, 3, 3), 0, 1},
    {"greater than", literals(E::GREATER_THAN, 3, 3), 0, 0},
    {"greater than equals", literals(E::GREATER_THAN_EQUALS, 3, 3), 0, 1},
    {"bit and", literals(E::BIT_AND, 0xF0F0, 0x0FF0), 0, 0x00F0},
    {"bit or", literals(E::BIT_OR, 0xF000, 0x000F), 0, 0xF00F},
    {"bit xor", literals(E::BIT_XOR, 0xFF, 0x0F), 0, 0xF0},
    {"plus wraps", literals(E::PLUS, std::numeric_limits<std::int32_t>::max(), 1), 0, INT_MIN_VALUE},
    {"minus wraps", literals(E::MINUS, INT_MIN_VALUE, 1), 0, std::numeric_limits<std::int32_t>::max()},
    {"multiply wraps", literals(E::MULTIPLY, 65536, 65536), 0, 0},
    {"division truncates towards zero", literals(E::DIVIDE, -7, 2), 0, -3},
    {"remainder takes the sign of the left", literals(E::REMAINDER, -7, 2), 0, -1},
    {"smallest int32 divided by -1 wraps", literals(E::DIVIDE, INT_MIN_VALUE, -1), 0, INT_MIN_VALUE},
    {"smallest int32 remainder by -1", literals(E::REMAINDER, INT_MIN_VALUE, -1), 0, 0},
    {"division by a run-time 0 gives 0", {E::DIVIDE, E::INT_LITERAL, 9, E::DATA1_VARIABLE}, message(0xB0, 0), 0},
    {"remainder by a run-time 0 gives 0", {E::REMAINDER, E::INT_LITERAL, 9, E::DATA2_VARIABLE}, 0, 0},
    {"division by a run-time divisor", {E::DIVIDE, E::INT_LITERAL, 9, E::DATA1_VARIABLE}, message(0xB0, 4), 2},
    {"shift left by 33 shifts by 1", literals(E::SHIFT_LEFT, 3, 33), 0, 6},
    {"shift left into the sign bit", literals(E::SHIFT_LEFT, 1, 31), 0, INT_MIN_VALUE},
    {"shift left by -1 shifts by 31", literals(E::SHIFT_LEFT, 1, -1), 0, INT_MIN_VALUE},
    {"shift right copies the sign", literals(E::SHIFT_RIGHT, -8, 1), 0, -4},
    {"shift right by 32 shifts by 0", literals(E::SHIFT_RIGHT, -8, 32), 0, -8},
};

// The second message differs only in its channel, so a result of 0 there shows that the words were
// really compared and not just accepted.
TEST(MidiEventExpressionTest, ReadsWordsInTheStreamsByteOrder)
{
    const Codes controlChange7 = {0, 3, 23, 21, 176, 3, 24, 21, 7};
    for (const auto order : {base::core::EndianMode::LITTLE, base::core::EndianMode::BIG}) {
        SCOPED_TRACE(order == base::core::EndianMode::LITTLE ? "little-endian" : "big-endian");
        const auto expression = decode(controlChange7, order);
        EXPECT_EQ(expression->evaluate(midi::MidiEvent{0, message(0xB0, 7, 0x40)}), 1);
        EXPECT_EQ(expression->evaluate(midi::MidiEvent{0, message(0xB1, 7, 0x40)}), 0);
    }
}

// A row gets its own freshly decoded tree, and its name is in the trace, so a failure points to
// one row.
TEST(MidiEventExpressionTest, EvaluatesEachNodeOnItsMessage)
{
    for (const EvaluationCase& row : EVALUATION_CASES) {
        SCOPED_TRACE(row.name);
        const auto expression = decode(row.codes);
        EXPECT_EQ(row.expected, expression->evaluate(midi::MidiEvent{0, row.message}));
    }
}

TEST(MidiEventExpressionTest, ReadsInTheStreamsByteOrderAndStopsAtTheTreesEnd)
{
    // One literal node, 21 with the value 0x0102, followed by a byte that belongs to whatever
    // comes next. The stream is built without a byte order here, so the test also relies on
    // big-endian being its default.
    const std::uint8_t bigEndian[] = {0, 0, 0, 21, 0, 0, 1, 2, 0xAA};
    base::core::MemoryInputStream stream(bigEndian, sizeof bigEndian);
    EXPECT_EQ(0x0102, MidiEventExpression::read(stream)->evaluate({}));
    // Reading must take the eight bytes of the node and no more, or this byte would be gone.
    EXPECT_EQ(0xAA, stream.readByte());
}

// Prefix order lets a chain of one-operand nodes be written as repeated codes with the leaf at the
// end. Three levels of not over a true literal decode to a tree four levels deep.
Codes nested(std::int32_t code, int levels, Codes leaf)
{
    Codes codes(static_cast<std::size_t>(levels), code);
    codes.insert(codes.end(), leaf.begin(), leaf.end());
    return codes;
}

/// A full tree of plus nodes with `levels` levels over true literals: 2^levels - 1 nodes, worth 2^(levels - 1).
Codes balanced(int levels)
{
    if (levels == 1) {
        return {E::TRUE_LITERAL};
    }
    // The node comes first, then its left and right operands, which are equal. Two levels give
    // plus, true, true: 3 nodes worth 2.
    Codes codes{E::PLUS};
    const Codes half = balanced(levels - 1);
    codes.insert(codes.end(), half.begin(), half.end());
    codes.insert(codes.end(), half.begin(), half.end());
    return codes;
}

/// The largest full tree within the node limit, and one more level of it with a literal: 2 nodes over.
Codes overTheNodeLimit()
{
    Codes codes{E::PLUS};
    // Sixteen levels are 65535 nodes. The plus in front and the literal behind bring the total to
    // 65537, just past the limit of 65536.
    const Codes largest = balanced(16);
    codes.insert(codes.end(), largest.begin(), largest.end());
    codes.push_back(E::TRUE_LITERAL);
    return codes;
}

// The message is the whole text of the exception, compared exactly.
struct RefusalCase {
    const char* name;
    Codes codes;
    const char* message;
};

// The rows sit right at the limits where there is one: 1024 not nodes over a literal make 1025
// levels, one too many. The constant-divisor rows show that a false literal counts as 0 just as an
// int literal does.
TEST(MidiEventExpressionTest, RefusesEncodingsItWillNotBuild)
{
    const RefusalCase cases[] = {
        {"unknown code", {27}, "Invalid MIDI event Expression type"},
        {"negative code", {E::AND, E::TRUE_LITERAL, -1}, "Invalid MIDI event Expression type"},
        {"too deep", nested(E::NOT, E::MAX_DEPTH, {E::TRUE_LITERAL}),
         "MIDI event expression nested deeper than 1024 levels"},
        {"divide by literal 0", literals(E::DIVIDE, 5, 0), "MIDI event expression divides by the constant 0"},
        {"divide by false", {E::DIVIDE, E::TRUE_LITERAL, E::FALSE_LITERAL},
         "MIDI event expression divides by the constant 0"},
        {"remainder by literal 0", literals(E::REMAINDER, 5, 0),
         "MIDI event expression takes a remainder by the constant 0"},
        {"too many nodes", overTheNodeLimit(), "MIDI event expression of more than 65536 nodes"},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            decode(row.codes);
            // Reports the row without throwing, so the loop goes on with the next one.
            ADD_FAILURE() << "decoded";
        } catch (const MidiEventExpressionException& exception) {
            EXPECT_EQ(std::string(row.message), exception.getMessage().toUtf8());
        }
    }
}

// The companion of the refusals, one step inside each limit. An odd number of not nodes turns true
// into 0, so 1023 of them must give 0.
TEST(MidiEventExpressionTest, BuildsTheLargestTreesItAllows)
{
    // 1023 not nodes over a true literal.
    EXPECT_EQ(0, decode(nested(E::NOT, E::MAX_DEPTH - 1, {E::TRUE_LITERAL}))->evaluate({}));
    // The tree has 2^15 = 32768 true leaves, and their sum is half the node limit.
    EXPECT_EQ(E::MAX_NODES / 2, decode(balanced(16))->evaluate({}));
    // A divisor that is not a literal 0, even if it is always 0, is left to evaluation.
    EXPECT_EQ(0, decode({E::DIVIDE, E::TRUE_LITERAL, E::NOT, E::TRUE_LITERAL})->evaluate({}));
}

TEST(MidiEventExpressionTest, DataEndingInsideAnExpressionFailsTheRead)
{
    // In turn: no code at all, a missing right operand, a literal without its value word and a not
    // without its operand.
    const Codes truncated[] = {{}, {E::AND, E::TRUE_LITERAL}, {E::INT_LITERAL}, {E::NOT}};
    for (const Codes& codes : truncated) {
        EXPECT_THROW(decode(codes), base::core::EOSException);
    }
    // A whole not node followed by two of the four bytes of its operand, so the data ends within a
    // word and not between two.
    const std::uint8_t partialWord[] = {E::NOT, 0, 0, 0, E::TRUE_LITERAL, 0};
    base::core::MemoryInputStream stream(partialWord, sizeof partialWord, nullptr, base::core::EndianMode::LITTLE);
    EXPECT_THROW(MidiEventExpression::read(stream), base::core::EOSException);
}

} // namespace
} // namespace engine
