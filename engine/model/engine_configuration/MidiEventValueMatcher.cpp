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

namespace {

std::int32_t bitCountOf(const orrery::core::ModelObject* part)
{
    const auto* matcher = dynamic_cast<const MidiEventValueMatcher*>(part);
    return matcher ? matcher->getDeliveredBitCount() : 0;
}

} // namespace

std::int32_t SequencedMidiEventValueMatcher::getDeliveredBitCount() const
{
    // Each part is at most 31 bits and was checked when read, so the sum cannot overflow.
    return bitCountOf(getFirstValueMatcher()) + bitCountOf(getSecondValueMatcher());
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
