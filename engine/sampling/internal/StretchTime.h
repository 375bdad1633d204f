// engine/sampling/internal/StretchTime.h — the measures of song time the time-stretch engine and the audio player
// take from a block's context (32.32 beats), and the saturating conversion of positions and steps to 32.32 or whole
// frames. Private to engine/sampling.
#pragma once

#include "engine/graph/Context.h"

#include <cmath>
#include <cstdint>

namespace kst::core::internal {

/// value truncated toward zero, saturated to the int64 range; 0 for not-a-number.
inline std::int64_t saturatingFixed(double value) noexcept
{
    if (!(value == value)) {
        return 0;
    }
    if (value >= 9.2233720368547758e18) {
        return INT64_MAX;
    }
    if (value <= -9.2233720368547758e18) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(value);
}

inline std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

inline std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
    }
    return product;
}

inline bool hasValidTempo(const engine::Context& context) noexcept
{
    return context.tempo != nullptr && context.sampleRate > 0.0 && std::isfinite(context.tempo[0]) &&
           context.tempo[0] > 0.0;
}

/// Beats per frame at the block's tempo, 32.32 as a double.
inline double tempoBeatsPerFrame(const engine::Context& context) noexcept
{
    return context.tempo[0] / 60.0 / context.sampleRate * 4294967296.0;
}

inline bool hasDifferenceTable(const engine::Context& context) noexcept
{
    return context.beatTables[1] != nullptr && context.beatTableFrames != 0;
}

/// The difference table's entry for frame (the table has one entry after the block's last frame).
inline std::int64_t differenceAt(const engine::Context& context, std::uint32_t frame) noexcept
{
    const std::uint32_t index = frame >> context.oversamplingShift;
    return context.beatTables[1][index < context.beatTableFrames ? index : context.beatTableFrames].getRaw();
}

/// The beats of frames [start, end) as the engine counts them for its steps and ramps.
inline std::int64_t engineBeats(const engine::Context& context, std::uint32_t start, std::uint32_t end) noexcept
{
    const std::uint32_t last = end < context.blockFrames ? end : context.blockFrames;
    if (!hasValidTempo(context)) {
        return saturatingFixed(static_cast<double>(end - start) * static_cast<double>(context.mBeatIncrementAtTempo));
    }
    if (start == 0 && end == context.blockFrames) {
        return context.mBeatIncrementSum;
    }
    if (start >= last) {
        return 0;
    }
    if (hasDifferenceTable(context)) {
        return differenceAt(context, last) - differenceAt(context, start);
    }
    return saturatingFixed(static_cast<double>(last - start) * tempoBeatsPerFrame(context));
}

/// The beats of frames [start, end) as the player advances its position by them.
inline std::int64_t playerBeats(const engine::Context& context, std::uint32_t start, std::uint32_t end) noexcept
{
    const std::uint32_t last = end < context.blockFrames ? end : context.blockFrames;
    if (start == 0 && end == context.blockFrames) {
        return context.mBeatIncrementSum;
    }
    if (start >= last) {
        return 0;
    }
    if (hasDifferenceTable(context)) {
        return differenceAt(context, last) - differenceAt(context, start);
    }
    if (hasValidTempo(context)) {
        return saturatingFixed(static_cast<double>(last - start) * tempoBeatsPerFrame(context));
    }
    return 0;
}

/// The song beat at frame start of the block.
inline std::int64_t beatPositionAt(const engine::Context& context, std::uint32_t start) noexcept
{
    if (context.beatTables[0] != nullptr && context.beatTableFrames != 0) {
        const std::uint32_t index = start >> context.oversamplingShift;
        return context.beatTables[0][index < context.beatTableFrames ? index : context.beatTableFrames - 1].getRaw();
    }
    const double passed = hasValidTempo(context) ? start * tempoBeatsPerFrame(context) : 0.0;
    return context.beatPositions[0].getRaw() + saturatingFixed(passed);
}

/// Song beats per frame at frame start of the block.
inline std::int64_t beatsPerFrameAt(const engine::Context& context, std::uint32_t start) noexcept
{
    if (context.mBeatIncrementPerSample != nullptr && start < context.blockFrames) {
        return context.mBeatIncrementPerSample[start];
    }
    return hasValidTempo(context) ? saturatingFixed(tempoBeatsPerFrame(context)) : 0;
}

} // namespace kst::core::internal
