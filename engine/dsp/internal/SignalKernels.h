// engine/dsp/internal/SignalKernels.h — the body of the signal atoms' loops (SignalKernels.h) over the 8-lane
// operations of Avx2.h or Scalar.h (included first by the unit that builds the table), and the table of them.
// The follower's and limiter's lanes are channels, each an array the compiler keeps in registers; the sine's are
// frames. Internal linkage, so the AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/SignalKernels.h"

#include <cstdint>

namespace engine::kernels {

namespace {

// Smooths the squared input with one pole per channel and outputs its square root. The state
// therefore holds a mean square, not a level; it is worked on in a local array and written back
// once after the last frame, where the next block picks it up.
template <std::uint32_t LANES>
void envelopeFollowerLoop(const EnvelopeFollowerRun& run) noexcept
{
    float state[LANES];
    for (std::uint32_t lane = 0; lane < LANES; ++lane) {
        state[lane] = run.state[lane];
    }
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        const float* x = run.input + frame * run.inputStride;
        const float attack = run.attack[frame * run.attackStride];
        const float release = run.release[frame * run.releaseStride];
        float* y = run.output + frame * LANES;
        for (std::uint32_t lane = 0; lane < LANES; ++lane) {
            const float square = x[lane] * x[lane];
            // The coefficient is the share of the old state that is kept, chosen per channel: with
            // 0.9, state 0 and input 1, the state becomes 0.1 and the output about 0.316. An input
            // equal to the state, or NaN, takes the release.
            const float g = square > state[lane] ? attack : release;
            state[lane] = g * state[lane] + (1.0f - g) * square;
            // The comparison also fails for NaN, so the root is taken of 0 then; the state itself
            // is not altered.
            y[lane] = __builtin_sqrtf(state[lane] > 0.0f ? state[lane] : 0.0f);
        }
    }
    for (std::uint32_t lane = 0; lane < LANES; ++lane) {
        run.state[lane] = state[lane];
    }
}

// Moves each channel toward its input by at most rate × step a frame: from 0 with a limit of 0.1,
// an input of 1 gives 0.1, while an input of 0.05 is reached exactly.
template <std::uint32_t LANES>
void slewRateLoop(const SlewRateRun& run) noexcept
{
    float state[LANES];
    for (std::uint32_t lane = 0; lane < LANES; ++lane) {
        state[lane] = run.state[lane];
    }
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        const float* x = run.input + frame * run.inputStride;
        const float d = run.rate[frame * run.rateStride] * run.step;
        float* y = run.output + frame * LANES;
        for (std::uint32_t lane = 0; lane < LANES; ++lane) {
            const float up = state[lane] + d;
            const float down = state[lane] - d;
            // A NaN input fails this comparison and takes the upper bound, so it does not enter
            // the state.
            const float low = x[lane] < up ? x[lane] : up;
            state[lane] = low > down ? low : down;
            y[lane] = state[lane];
        }
    }
    for (std::uint32_t lane = 0; lane < LANES; ++lane) {
        run.state[lane] = state[lane];
    }
}

/// The parabola of eight phases, refined when HIGH_QUALITY.
template <class Floats, bool HIGH_QUALITY>
Floats sineOf(typename Floats::Ints phases) noexcept
{
    using Ints = typename Floats::Ints;
    const Ints magnitude = Ints::broadcast(0x7FFFFFFF);
    // The signed 32-bit phase maps to −1 to 1, one turn being 2^32, so integer wraparound is the
    // wrap of the phase.
    const Floats x = mul(convert(phases), Floats::broadcast(0x1.0p-31f));
    const Floats absX = floatsOf(bitAnd(bitsOf(x), magnitude));
    // 4x(1 − |x|) is 0 at −1, 0 and 1 and peaks at ±1 for x = ±0.5.
    Floats y = mul(Floats::broadcast(4.0f), sub(x, mul(absX, x)));
    if constexpr (HIGH_QUALITY) {
        const Floats absY = floatsOf(bitAnd(bitsOf(y), magnitude));
        // Pulls the parabola toward the sine while leaving 0 and ±1 where they are: x = 0.25 gives
        // 0.75, refined to about 0.7078, against 0.7071 for the sine.
        y = add(mul(Floats::broadcast(0.225f), sub(mul(absY, y), y)), y);
    }
    return y;
}

template <class Floats, bool HIGH_QUALITY, bool CONSTANT>
std::uint32_t sineLoop(const SineRun& run) noexcept
{
    using Ints = typename Floats::Ints;
    static_assert(Floats::LANES == 8);
    std::uint32_t phase = run.phase;
    if constexpr (CONSTANT) {
        // Unsigned, so that its multiples below wrap modulo 2^32 without signed overflow.
        const auto increment = static_cast<std::uint32_t>(sineIncrement(run.phaseScale, run.frequency[0]));
        alignas(32) std::int32_t offsets[8];
        for (std::uint32_t lane = 0; lane < 8; ++lane) {
            offsets[lane] = static_cast<std::int32_t>(lane * increment);
        }
        const Ints steps = Ints::loadUnaligned(offsets);
        const Ints stride = Ints::broadcast(static_cast<std::int32_t>(8u * increment));
        Ints phases = add(Ints::broadcast(static_cast<std::int32_t>(phase)), steps);
        for (std::uint32_t frame = 0; frame < run.frames; frame += 8) {
            // Writes whole vectors, so the output needs room up to the next multiple of eight: 10
            // frames store 16 floats.
            storeUnaligned(run.output + frame, sineOf<Floats, HIGH_QUALITY>(phases));
            phases = add(phases, stride);
        }
        // Counted from the frames asked for, not the vectors written, so 10 frames advance the
        // phase by 10 increments and the next block joins on.
        return phase + run.frames * increment;
    } else {
        // The phases of eight frames from their increments, then their samples in one vector; a last partial
        // vector repeats the block's final phase and writes only its own frames.
        alignas(32) std::int32_t phases[8];
        alignas(32) float samples[8];
        for (std::uint32_t frame = 0; frame < run.frames; frame += 8) {
            const std::uint32_t count = run.frames - frame < 8 ? run.frames - frame : 8;
            for (std::uint32_t lane = 0; lane < 8; ++lane) {
                // Stored before the increment is added: a frame's frequency first shows in the
                // phase of the frame after it.
                phases[lane] = static_cast<std::int32_t>(phase);
                if (lane < count) {
                    phase += static_cast<std::uint32_t>(
                        sineIncrement(run.phaseScale, run.frequency[(frame + lane) * run.frequencyStride]));
                }
            }
            const Floats y = sineOf<Floats, HIGH_QUALITY>(Ints::loadUnaligned(phases));
            if (count == 8) {
                storeUnaligned(run.output + frame, y);
            } else {
                storeUnaligned(samples, y);
                for (std::uint32_t lane = 0; lane < count; ++lane) {
                    run.output[frame + lane] = samples[lane];
                }
            }
        }
        return phase;
    }
}

template <class Floats>
constexpr SignalKernelTable makeSignalKernelTable() noexcept
{
    // The first two rows are ordered by channel count 1, 2, 4, 8; the sines are indexed by
    // quality, then by constant frequency.
    return {
        {&envelopeFollowerLoop<1>, &envelopeFollowerLoop<2>, &envelopeFollowerLoop<4>, &envelopeFollowerLoop<8>},
        {&slewRateLoop<1>, &slewRateLoop<2>, &slewRateLoop<4>, &slewRateLoop<8>},
        {{&sineLoop<Floats, false, false>, &sineLoop<Floats, false, true>},
         {&sineLoop<Floats, true, false>, &sineLoop<Floats, true, true>}},
    };
}

} // namespace

// Namespace-scope constants have internal linkage by default; declaring them extern here, outside
// the unnamed namespace, lets other units link to them.
extern const SignalKernelTable AVX2_SIGNAL_KERNELS;
extern const SignalKernelTable SCALAR_SIGNAL_KERNELS;

} // namespace engine::kernels
