// engine/atoms/LfoShapes.h — the shapes the LFOs play, one value per phase, and their random source: a ring of six random points in [0, 1) and the
// three cubic segments through them, moved on by one point per cycle. Sample-and-hold plays a point, the slide the
// cubic from that point to the next. Each source draws from a generator of its own, handed to it when its
// processor is built, so that what a voice plays depends on nothing another thread draws and an offline render
// repeats; the audio thread never touches the process-wide generator.
//
// One thread at a time: built off the audio thread, then advanced and read on it alone. Never allocates.
#pragma once

#include "platform/libc/Rand.h"

#include <cmath>
#include <cstdint>

namespace kst::common_atoms {

class LfoRandomSource {
public:
    static constexpr std::int32_t POINT_COUNT = 6;
    static constexpr std::int32_t SEGMENT_COUNT = 3;
    /// 2^−31: a draw of the generator as a point.
    static constexpr float POINT_SCALE = 4.656613e-10f;

    /// Draws the six points from random and builds the three segments through them.
    explicit LfoRandomSource(platform::RandomState random) noexcept : mRandom(random)
    {
        for (float& point : mPoints) {
            point = draw();
        }
        for (std::int32_t segment = 0; segment < SEGMENT_COUNT; ++segment) {
            build(segment, segment);
        }
    }

    /// One cycle on: a new point in place of the oldest, and the segment that ends in it.
    void advance() noexcept
    {
        mPoints[mWriteIndex] = draw();
        mWriteIndex = (mWriteIndex + 1) % POINT_COUNT;
        mSegmentIndex = (mSegmentIndex + 1) % SEGMENT_COUNT;
        build((mSegmentIndex + 2) % SEGMENT_COUNT, mWriteIndex + 2);
    }

    /// The point sample-and-hold plays n cycles ahead (n mod 6 in 0 … 5; 0 the current cycle).
    float heldPoint(std::int32_t ahead) const noexcept { return mPoints[(mWriteIndex + 2 + ahead) % POINT_COUNT]; }
    /// The slide n cycles ahead (n mod 3 in 0 … 2) at d in [0, 1): from heldPoint(n) at 0 towards the next point.
    float slide(std::int32_t ahead, float d) const noexcept
    {
        const float* a = mSegments[(mSegmentIndex + 1 + ahead) % SEGMENT_COUNT];
        const float squared = d * d;
        return d * a[2] + (squared * (d * a[0]) + squared * a[1]) + a[3];
    }

    /// The whole cycles of the last phase read (kept, not read).
    void setIntegerPhase(std::int32_t cycles) noexcept { mIntegerPhase = cycles; }

private:
    float draw() noexcept { return static_cast<float>(mRandom.next()) * POINT_SCALE; }

    /// Segment index from the four points that start at first (mod 6): through the second and third.
    void build(std::int32_t segment, std::int32_t first) noexcept
    {
        const float y0 = mPoints[first % POINT_COUNT];
        const float y1 = mPoints[(first + 1) % POINT_COUNT];
        const float y2 = mPoints[(first + 2) % POINT_COUNT];
        const float y3 = mPoints[(first + 3) % POINT_COUNT];
        float* a = mSegments[segment];
        a[0] = y3 - y2 - y0 + y1;
        a[1] = y0 - y1 - a[0];
        a[2] = y2 - y0;
        a[3] = y1;
    }

    float mPoints[POINT_COUNT] = {};
    std::int32_t mWriteIndex = 0;
    float mSegments[SEGMENT_COUNT][4] = {};
    std::int32_t mSegmentIndex = 0;
    std::int32_t mIntegerPhase = 0;
    platform::RandomState mRandom;
};

/// The shapes by their "lfo_shape" values; any other value plays 0.
enum class LfoShapeOrdinal : std::int32_t {
    SINE = 0,
    TRIANGLE = 1,
    SQUARE = 2,
    RAMP_UP = 3,
    RAMP_DOWN = 4,
    SAMPLE_AND_HOLD = 5,
    SAMPLE_AND_SLIDE = 6,
};

/// The unipolar value (0 … 1) of shape at phase d, normally in [0, 1); the random shapes play the source's point
/// or slide ahead cycles on (in 0 … 5). The sine is taken in double and rounded, as the shapes are compared with
/// it bit for bit.
inline float lfoShapeValue(std::int32_t shape, double d, const LfoRandomSource& random, std::int32_t ahead) noexcept
{
    constexpr double TWO_PI = 6.283185307179586;
    switch (static_cast<LfoShapeOrdinal>(shape)) {
    case LfoShapeOrdinal::SINE: return 0.5f + 0.5f * static_cast<float>(std::sin(d * TWO_PI));
    case LfoShapeOrdinal::TRIANGLE: return 2.0f * static_cast<float>(d > 0.5 ? 1.0 - d : d);
    case LfoShapeOrdinal::SQUARE: return d >= 0.5 ? 1.0f : 0.0f;
    case LfoShapeOrdinal::RAMP_UP: return static_cast<float>(d);
    case LfoShapeOrdinal::RAMP_DOWN: return static_cast<float>(1.0 - d);
    case LfoShapeOrdinal::SAMPLE_AND_HOLD: return random.heldPoint(ahead);
    case LfoShapeOrdinal::SAMPLE_AND_SLIDE: return random.slide(ahead % LfoRandomSource::SEGMENT_COUNT, static_cast<float>(d));
    }
    return 0.0f;
}

/// Whole cycles of a phase as the random shapes count them ahead: floor(x) mod 6, in 0 … 5, for any finite x.
inline std::int32_t cyclesAheadOf(double wholeCycles) noexcept
{
    const double reduced = std::fmod(wholeCycles, 6.0);
    return static_cast<std::int32_t>(reduced < 0.0 ? reduced + 6.0 : reduced) % LfoRandomSource::POINT_COUNT;
}

/// x when finite, else 0: a NaN or infinite rate or offset would otherwise stay in the phase for good.
inline double finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}

} // namespace kst::common_atoms
