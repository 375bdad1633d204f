// engine/dsp/internal/SvfLoop.h — the body of the state-variable filter's loops (SvfLoops.h) over the 4-lane
// operations of Avx2.h or Scalar.h (included first by the unit that builds a table), and the tables of them. Each
// (tap, lanes, sub-steps, hook, input width) is a loop of its own; the taps come in three families, each family's
// table built by a unit of its own in each build, so that no unit compiles all of them. Internal linkage, so the
// AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/SvfLoops.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace engine::kernels {

/// How an input frame fills the lanes: as many channels as lanes, one channel for every lane, or two channels
/// into lanes 0 and 1 of four.
enum class SvfInput : std::uint8_t { FULL, MONO, PAIR };

constexpr std::size_t SVF_LAYOUTS = 3;
constexpr std::size_t SVF_SUB_STEPS = 4;
constexpr std::size_t SVF_INPUTS = 3;
constexpr std::size_t SVF_LOOPS_PER_TAP = SVF_LAYOUTS * SVF_SUB_STEPS * 2 * SVF_INPUTS;

/// The families, by their first tap: the lowpass and highpass; the other 12 dB taps; the bell, the shelves and
/// the two-stage slopes.
constexpr std::size_t SVF_FAMILY_FIRST_TAPS[] = {0, 2, 5, 11};
constexpr std::size_t SVF_FAMILIES = 3;

/// The place of a loop in its family's table: tap within the family, then layout (lanes 1, 2, 4), sub-steps − 1,
/// hook, input.
constexpr std::size_t svfLoopIndex(std::size_t tap, std::size_t layout, std::size_t steps, std::size_t limited,
                                   std::size_t input) noexcept
{
    return (((tap * SVF_LAYOUTS + layout) * SVF_SUB_STEPS + steps) * 2 + limited) * SVF_INPUTS + input;
}

template <std::size_t FAMILY>
struct SvfLoopTable {
    static constexpr std::size_t FIRST_TAP = SVF_FAMILY_FIRST_TAPS[FAMILY];
    static constexpr std::size_t TAPS = SVF_FAMILY_FIRST_TAPS[FAMILY + 1] - FIRST_TAP;
    SvfLoop loops[TAPS * SVF_LOOPS_PER_TAP];
};

extern const SvfLoopTable<0> AVX2_SVF_LOOPS;
extern const SvfLoopTable<0> SCALAR_SVF_LOOPS;
extern const SvfLoopTable<1> AVX2_SVF_BAND_LOOPS;
extern const SvfLoopTable<1> SCALAR_SVF_BAND_LOOPS;
extern const SvfLoopTable<2> AVX2_SVF_SHAPED_LOOPS;
extern const SvfLoopTable<2> SCALAR_SVF_SHAPED_LOOPS;

namespace {

/// Sign-bit masks for select: lane 0, lanes 0 and 1.
alignas(16) constexpr float SVF_LANE_0[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
alignas(16) constexpr float SVF_LANES_0_1[4] = {-1.0f, -1.0f, 0.0f, 0.0f};

/// The frame's lanes, those past LANES 0. Built in registers: lanes written to memory one at a time and read back
/// as one vector cannot be forwarded from the stores, and the read would wait until every store before it, the
/// last frame's output among them, had left the core, which puts that wait on the recurrence's path every frame.
template <class Floats, std::uint32_t LANES, SvfInput INPUT>
Floats loadSvfFrame(const float* frame) noexcept
{
    if constexpr (LANES == 4 && INPUT == SvfInput::FULL) {
        return Floats::loadUnaligned(frame);
    } else {
        const Floats zero = Floats::broadcast(0.0f);
        const Floats first = Floats::broadcast(frame[0]);
        const Floats lane0 = Floats::load(SVF_LANE_0);
        if constexpr (INPUT == SvfInput::MONO && LANES == 4) {
            return first;
        } else if constexpr (INPUT == SvfInput::MONO && LANES == 2) {
            return select(bitsOf(Floats::load(SVF_LANES_0_1)), first, zero);
        } else if constexpr (LANES == 1) {
            return select(bitsOf(lane0), first, zero);
        } else {
            // Two channels, in two lanes or in the first two of four.
            const Floats second = select(bitsOf(Floats::load(SVF_LANES_0_1)), Floats::broadcast(frame[1]), zero);
            return select(bitsOf(lane0), first, second);
        }
    }
}

template <class Floats, std::uint32_t LANES>
void storeSvfFrame(float* frame, Floats y, std::uint32_t channels) noexcept
{
    if constexpr (LANES == 4) {
        storeUnaligned(frame, y);
    } else {
        alignas(16) float lanes[4];
        store(lanes, y);
        std::memcpy(frame, lanes, sizeof(float) * LANES);
    }
    for (std::uint32_t channel = LANES; channel < channels; ++channel) {
        frame[channel] = 0.0f;
    }
}

constexpr bool isShelf(SvfTap tap) noexcept
{
    return tap == SvfTap::LOW_SHELF || tap == SvfTap::HIGH_SHELF;
}

constexpr bool isTwoStage(SvfTap tap) noexcept
{
    return tap >= SvfTap::LOWPASS_TWO_STAGE;
}

/// One block. FIRST_PRODUCT_FIRST: the first sub-step's s2 update rounds 2a·s1 and fuses ga·u onto it (the
/// four-lane loops without the hook, but the bell's, which rounds alike in every layout), where every other one
/// rounds ga·u and fuses 2a·s1.
template <class Floats, SvfTap TAP, std::uint32_t LANES, std::uint32_t SUB_STEPS, bool LIMITED, SvfInput INPUT>
void svfLoop(const SvfRun& run) noexcept
{
    constexpr bool BELL = TAP == SvfTap::BELL;
    constexpr bool SHELF = isShelf(TAP);
    constexpr bool TWO_STAGE = isTwoStage(TAP);
    constexpr bool FIRST_PRODUCT_FIRST = LANES == 4 && !LIMITED && !BELL;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    Floats xPrev = Floats::load(run.state);
    Floats s1 = Floats::load(run.state + 4);
    Floats s2 = Floats::load(run.state + 8);
    Floats limitGain = SHELF ? floats(0.0f) : Floats::load(run.state + 12);
    Floats yPrev = TWO_STAGE ? Floats::load(run.state + 16) : floats(0.0f);
    const float* input = run.input;
    float* output = run.output;
    const float* g = run.g;
    const float* k = run.k;
    const float* a = run.a;
    const float* limit = run.limit;
    const float* mix = run.mix;
    const float* gain = run.gain;
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        // The two stages damp by √k each; a keeps the full k.
        const float damping = SHELF ? 1.0f : TWO_STAGE ? std::sqrt(*k) : *k;
        const float twoA = *a + *a;
        const Floats aV = floats(*a);
        const Floats twoAV = floats(twoA);
        const Floats feedback = floats((*g + damping) * twoA);
        const Floats ga = floats(*g * *a);
        Floats x;
        if constexpr (TWO_STAGE) {
            // Channels 0 and 1 into the first stage, the first stage's last outputs into the second.
            constexpr std::uint32_t CHANNELS = LANES == 1 ? 1 : 2;
            constexpr SvfInput PAIR_INPUT = INPUT == SvfInput::MONO ? SvfInput::MONO : SvfInput::FULL;
            x = joinLowHalves(loadSvfFrame<Floats, CHANNELS, PAIR_INPUT>(input), yPrev);
        } else {
            x = loadSvfFrame<Floats, LANES, INPUT>(input);
        }
        const Floats stageInput = BELL ? mul(x, floats(*mix)) : x;
        const Floats sum = add(xPrev, stageInput);
        const auto subStep = [&](bool firstProductFirst) {
            const Floats u = sub(sum, add(s2, s2));
            const Floats band = add(s1, fnmadd(feedback, s1, mul(aV, u)));
            const Floats lowStep = firstProductFirst ? fmadd(ga, u, mul(twoAV, s1)) : fmadd(twoAV, s1, mul(ga, u));
            s2 = add(s2, lowStep);
            s1 = band;
        };
        subStep(FIRST_PRODUCT_FIRST);
        if constexpr (LIMITED) {
            s1 = mul(s1, limitGain);
            s2 = mul(s2, limitGain);
            // max's second operand comes through a NaN, so a NaN v becomes the gain.
            limitGain = max(floats(0.1f), fnmadd(floats(*limit), mul(s1, s1), floats(1.0f)));
        }
        if constexpr (SUB_STEPS >= 2) {
            subStep(false);
        }
        if constexpr (SUB_STEPS >= 3) {
            subStep(false);
        }
        if constexpr (SUB_STEPS >= 4) {
            subStep(false);
        }
        Floats y = s2;
        if constexpr (TAP == SvfTap::HIGHPASS || TAP == SvfTap::HIGHPASS_TWO_STAGE) {
            y = sub(x, fmadd(floats(damping), s1, s2));
        } else if constexpr (TAP == SvfTap::BANDPASS || TAP == SvfTap::BANDPASS_TWO_STAGE) {
            y = s1;
        } else if constexpr (TAP == SvfTap::NOTCH) {
            // One lane rounds the product; the vector layouts subtract it in one fused step.
            y = LANES == 1 ? sub(x, mul(floats(*k), s1)) : fnmadd(floats(*k), s1, x);
        } else if constexpr (TAP == SvfTap::ALLPASS) {
            y = fnmadd(floats(*k + *k), s1, x);
        } else if constexpr (BELL) {
            y = add(x, s1);
        } else if constexpr (TAP == SvfTap::LOW_SHELF) {
            y = fmadd(floats(*gain + -1.0f), add(s1, s2), x);
        } else if constexpr (TAP == SvfTap::HIGH_SHELF) {
            const Floats high = sub(x, add(s2, s1));
            y = fmadd(floats(*gain + -1.0f), add(s1, high), x);
        }
        if constexpr (TWO_STAGE) {
            // The second stage's lanes, twice over for four channels.
            storeSvfFrame<Floats, LANES>(output, joinHighHalves(y, y), run.outputChannels);
            yPrev = y;
        } else {
            storeSvfFrame<Floats, LANES>(output, y, run.outputChannels);
        }
        xPrev = stageInput;
        input += run.inputStride;
        output += run.outputChannels;
        g += run.gStride;
        a += run.aStride;
        if constexpr (!SHELF) {
            k += run.kStride;
        }
        if constexpr (LIMITED) {
            limit += run.limitStride;
        }
        if constexpr (BELL) {
            mix += run.mixStride;
        }
        if constexpr (SHELF) {
            gain += run.gainStride;
        }
    }
    store(run.state, xPrev);
    store(run.state + 4, s1);
    store(run.state + 8, s2);
    if constexpr (!SHELF) {
        store(run.state + 12, limitGain);
    }
    if constexpr (TWO_STAGE) {
        store(run.state + 16, yPrev);
    }
}

/// Whether a loop is built: a one-lane loop reads one channel whatever the input has, a pair exists only for four
/// lanes; the bell makes one sub-step, the shelves have no hook, the two-stage slopes always limit and make two
/// sub-steps at least.
constexpr bool isSvfLoopBuilt(SvfTap tap, std::uint32_t lanes, std::uint32_t steps, bool limited,
                              SvfInput input) noexcept
{
    if ((lanes == 1 && input != SvfInput::FULL) || (lanes == 2 && input == SvfInput::PAIR)) {
        return false;
    }
    if (tap == SvfTap::BELL) {
        return steps == 1;
    }
    if (isShelf(tap)) {
        return !limited;
    }
    if (isTwoStage(tap)) {
        return limited && steps >= 2;
    }
    return true;
}

template <class Floats, std::size_t FAMILY, std::size_t INDEX>
constexpr SvfLoop svfLoopAt() noexcept
{
    constexpr std::size_t input = INDEX % SVF_INPUTS;
    constexpr std::size_t limited = INDEX / SVF_INPUTS % 2;
    constexpr std::size_t steps = INDEX / (SVF_INPUTS * 2) % SVF_SUB_STEPS;
    constexpr std::size_t layout = INDEX / (SVF_INPUTS * 2 * SVF_SUB_STEPS) % SVF_LAYOUTS;
    constexpr auto tap =
        static_cast<SvfTap>(SvfLoopTable<FAMILY>::FIRST_TAP + INDEX / (SVF_INPUTS * 2 * SVF_SUB_STEPS * SVF_LAYOUTS));
    constexpr std::uint32_t lanes = layout == 0 ? 1 : layout == 1 ? 2 : 4;
    // The two-stage slopes read channels 0 and 1 alike from a pair and from four channels.
    constexpr auto inputKind = isTwoStage(tap) && static_cast<SvfInput>(input) == SvfInput::PAIR
                                   ? SvfInput::FULL
                                   : static_cast<SvfInput>(input);
    if constexpr (!isSvfLoopBuilt(tap, lanes, static_cast<std::uint32_t>(steps + 1), limited == 1, inputKind)) {
        return nullptr;
    } else {
        return &svfLoop<Floats, tap, lanes, static_cast<std::uint32_t>(steps + 1), limited == 1, inputKind>;
    }
}

template <class Floats, std::size_t FAMILY, std::size_t... INDICES>
constexpr SvfLoopTable<FAMILY> makeSvfLoopTable(std::index_sequence<INDICES...>) noexcept
{
    return {{svfLoopAt<Floats, FAMILY, INDICES>()...}};
}

template <class Floats, std::size_t FAMILY>
constexpr SvfLoopTable<FAMILY> makeSvfLoopTable() noexcept
{
    return makeSvfLoopTable<Floats, FAMILY>(
        std::make_index_sequence<SvfLoopTable<FAMILY>::TAPS * SVF_LOOPS_PER_TAP>{});
}

} // namespace
} // namespace engine::kernels
