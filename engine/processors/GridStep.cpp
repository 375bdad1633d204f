/*
 * Counts grid ticks like digits, ticks within a beat and beats within a bar, next to a position in
 * quarter notes. advance and next first turn away a signature that cannot be stepped, as addTicks
 * divides by its ticks per beat and its numerator.
 */
#include "engine/processors/GridStep.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

/// Quotient rounded toward −∞ and the remainder that goes with it (0 ≤ remainder < divisor).
std::int64_t carry(std::int64_t& value, std::int64_t divisor) noexcept
{
    std::int64_t quotient = value / divisor;
    value -= quotient * divisor;
    // Division truncates toward zero: -1 by 24 leaves quotient 0 and remainder -1, which become -1
    // and 23 here.
    if (value < 0) {
        value += divisor;
        --quotient;
    }
    return quotient;
}

} // namespace

void GridStep::addTicks(std::int64_t ticks, TimeSignatureWord signature) noexcept
{
    std::int64_t tick = mTick + ticks;
    // With 4 ticks a beat and 4 beats a bar, one tick added to bar 0, beat 3, tick 3 gives bar 1,
    // beat 0, tick 0.
    std::int64_t beat = mBeat + carry(tick, signature.getTicksPerBeat());
    mBar = static_cast<std::int32_t>(mBar + carry(beat, signature.getNumerator()));
    mBeat = static_cast<std::int16_t>(beat);
    mTick = static_cast<std::int16_t>(tick);
}

void GridStep::advance(BeatTime span, TimeSignatureWord signature) noexcept
{
    BASE_ASSERT(signature.isSteppable(), "the grid has no tick per quarter note or per beat, or no beat per bar");
    if (!signature.isSteppable()) {
        return;
    }
    // The product's high part: the span in ticks, rounded toward −∞ as the fixed point is.
    const auto product = static_cast<__int128>(span.getRaw()) * signature.getTicksPerQuarterNote();
    // At 4 ticks a quarter note, a span of 0.3 beats counts 1 tick and one of -0.1 beats counts
    // -1, while the position moves by the exact span.
    addTicks(static_cast<std::int64_t>(product >> 32), signature);
    mPosition = BeatTime::fromRaw(mPosition.getRaw() + span.getRaw());
}

void GridStep::next(TimeSignatureWord signature) noexcept
{
    BASE_ASSERT(signature.isSteppable(), "the grid has no tick per quarter note or per beat, or no beat per bar");
    if (!signature.isSteppable()) {
        return;
    }
    addTicks(1, signature);
    mPosition = BeatTime::fromRaw(mPosition.getRaw() +
                                  static_cast<std::int64_t>(BeatTime::ONE_BEAT) / signature.getTicksPerQuarterNote());
}

} // namespace engine
