/*
 * Extracts numbers from MIDI messages, either from one message through two compiled expressions or
 * from two messages whose parts are joined bit by bit. onRead has to run before match, since it
 * compiles the expressions and checks the joined width. A sequenced matcher keeps its first part
 * between calls, so the result of match depends on the messages that came before.
 */
#include "engine/model/engine_configuration/SequencedMidiEventValueMatcher.h"
#include "engine/model/engine_configuration/SingleMidiEventValueMatcher.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <string>

namespace kst::engine_configuration {

void SingleMidiEventValueMatcher::onRead()
{
    SingleMidiEventValueMatcherBase::onRead();
    mEventMatcher = engine::MidiEventExpression::decode(getEventMatcherExpressionData());
    mValueExpression = engine::MidiEventExpression::decode(getValueExpressionData());
}

bool SingleMidiEventValueMatcher::match(const engine::midi::MidiEvent& event, std::int64_t& value,
                                        std::int32_t& bits) noexcept
{
    const std::int32_t bitCount = getValueBitCount();
    // A matcher that has not been read, or whose bit count lies outside 1..31, matches nothing.
    // The range also keeps the shift below defined and the sign bit of the value clear.
    if (mEventMatcher == nullptr || mValueExpression == nullptr || bitCount < 1 || bitCount > MAX_BIT_COUNT ||
        mEventMatcher->evaluate(event) == 0) {
        return false;
    }
    // Keeps only the low bits: for 7 bits the mask is (1 << 7) - 1 = 127, so a result of 200
    // becomes 72.
    value = static_cast<std::uint32_t>(mValueExpression->evaluate(event)) & ((std::uint32_t{1} << bitCount) - 1);
    bits = bitCount;
    return true;
}

namespace {

// The relationships' target class is a value matcher, whose record every matcher derives from.
MidiEventValueMatcher* matcherOf(orrery::core::ModelObject* part) noexcept
{
    return static_cast<MidiEventValueMatcher*>(part);
}

std::int32_t bitCountOf(const orrery::core::ModelObject* part)
{
    // A missing part counts as 0 bits, so a sequence lacking one can still be read; its match then
    // answers false.
    const auto* matcher = dynamic_cast<const MidiEventValueMatcher*>(part);
    return matcher ? matcher->getDeliveredBitCount() : 0;
}

} // namespace

std::int32_t SequencedMidiEventValueMatcher::getDeliveredBitCount() const
{
    // Each part is at most 31 bits and was checked when read, so the sum cannot overflow.
    return bitCountOf(getFirstValueMatcher()) + bitCountOf(getSecondValueMatcher());
}

bool SequencedMidiEventValueMatcher::match(const engine::midi::MidiEvent& event, std::int64_t& value,
                                           std::int32_t& bits) noexcept
{
    MidiEventValueMatcher* const first = matcherOf(getFirstValueMatcher());
    MidiEventValueMatcher* const second = matcherOf(getSecondValueMatcher());
    std::int64_t part = 0;
    std::int32_t partBits = 0;
    if (first == nullptr || second == nullptr) {
        return false;
    }
    if (!mPending) {
        // The first part alone completes nothing.
        if (first->match(event, part, partBits)) {
            mFirstValue = static_cast<std::uint32_t>(part);
            mFirstBits = partBits;
            mPending = true;
        }
        return false;
    }
    // A message that the second matcher refuses leaves the first part pending, so other messages
    // may come between the two.
    if (!second->match(event, part, partBits) || mFirstBits + partBits > MAX_BIT_COUNT) {
        return false;
    }
    const auto secondValue = static_cast<std::uint32_t>(part);
    // With 7-bit parts 1 and then 2, most significant first gives (1 << 7) | 2 = 130, the other
    // order (2 << 7) | 1 = 257.
    value = getAreMostSignificantBitInFirstEvent() ? (mFirstValue << partBits) | secondValue
                                                   : (secondValue << mFirstBits) | mFirstValue;
    bits = mFirstBits + partBits;
    mPending = false;
    return true;
}

void SequencedMidiEventValueMatcher::onRead()
{
    SequencedMidiEventValueMatcherBase::onRead();
    const std::int32_t bitCount = getDeliveredBitCount();
    if (bitCount > MAX_BIT_COUNT) {
        throw base::core::RuntimeException(base::core::String(
            ("A sequenced MIDI event value matcher of " + std::to_string(bitCount) +
             " bits: its two parts may hold 31 bits together")
                .c_str()));
    }
}

} // namespace kst::engine_configuration
