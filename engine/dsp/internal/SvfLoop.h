// engine/dsp/internal/SvfLoop.h — the body of the state-variable filter's loops (SvfLoops.h) over the 4-lane
// operations of Avx2.h or Scalar.h (included first by the unit that builds the table), and the table of all of
// them. Each (tap, lanes, sub-steps, hook, input width) is a loop of its own. Internal linkage, so the AVX2
// unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/SvfLoops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace engine::kernels {

/// How an input frame fills the lanes: as many channels as lanes, one channel for every lane, or two channels
/// into lanes 0 and 1 of four.
enum class SvfInput : std::uint8_t { FULL, MONO, PAIR };

constexpr std::size_t SVF_TAPS = 2;
constexpr std::size_t SVF_LAYOUTS = 3;
constexpr std::size_t SVF_SUB_STEPS = 4;
constexpr std::size_t SVF_INPUTS = 3;

constexpr std::size_t SVF_LOOPS = SVF_TAPS * SVF_LAYOUTS * SVF_SUB_STEPS * 2 * SVF_INPUTS;

/// The place of a loop in the table: tap, then layout (lanes 1, 2, 4), sub-steps − 1, hook, input.
constexpr std::size_t svfLoopIndex(std::size_t tap, std::size_t layout, std::size_t steps, std::size_t limited,
                                   std::size_t input) noexcept
{
    return (((tap * SVF_LAYOUTS + layout) * SVF_SUB_STEPS + steps) * 2 + limited) * SVF_INPUTS + input;
}

struct SvfLoopTable {
    SvfLoop loops[SVF_LOOPS];
};

extern const SvfLoopTable AVX2_SVF_LOOPS;
extern const SvfLoopTable SCALAR_SVF_LOOPS;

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

/// One block. FIRST_PRODUCT_FIRST: the first sub-step's s2 update rounds 2a·s1 and fuses ga·u onto it (the
/// four-lane loops without the hook), where every other one rounds ga·u and fuses 2a·s1.
template <class Floats, SvfTap TAP, std::uint32_t LANES, std::uint32_t SUB_STEPS, bool LIMITED, SvfInput INPUT>
void svfLoop(const SvfRun& run) noexcept
{
    constexpr bool FIRST_PRODUCT_FIRST = LANES == 4 && !LIMITED;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    Floats xPrev = Floats::load(run.state);
    Floats s1 = Floats::load(run.state + 4);
    Floats s2 = Floats::load(run.state + 8);
    Floats limitGain = Floats::load(run.state + 12);
    const float* input = run.input;
    float* output = run.output;
    const float* g = run.g;
    const float* k = run.k;
    const float* a = run.a;
    const float* limit = run.limit;
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        const float twoA = *a + *a;
        const Floats aV = floats(*a);
        const Floats twoAV = floats(twoA);
        const Floats feedback = floats((*g + *k) * twoA);
        const Floats ga = floats(*g * *a);
        const Floats x = loadSvfFrame<Floats, LANES, INPUT>(input);
        const Floats sum = add(xPrev, x);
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
        if constexpr (TAP == SvfTap::HIGHPASS) {
            y = sub(x, fmadd(floats(*k), s1, s2));
        }
        storeSvfFrame<Floats, LANES>(output, y, run.outputChannels);
        xPrev = x;
        input += run.inputStride;
        output += run.outputChannels;
        g += run.gStride;
        k += run.kStride;
        a += run.aStride;
        if constexpr (LIMITED) {
            limit += run.limitStride;
        }
    }
    store(run.state, xPrev);
    store(run.state + 4, s1);
    store(run.state + 8, s2);
    store(run.state + 12, limitGain);
}

template <class Floats, std::size_t INDEX>
constexpr SvfLoop svfLoopAt() noexcept
{
    constexpr std::size_t input = INDEX % SVF_INPUTS;
    constexpr std::size_t limited = INDEX / SVF_INPUTS % 2;
    constexpr std::size_t steps = INDEX / (SVF_INPUTS * 2) % SVF_SUB_STEPS;
    constexpr std::size_t layout = INDEX / (SVF_INPUTS * 2 * SVF_SUB_STEPS) % SVF_LAYOUTS;
    constexpr std::size_t tap = INDEX / (SVF_INPUTS * 2 * SVF_SUB_STEPS * SVF_LAYOUTS);
    constexpr std::uint32_t lanes = layout == 0 ? 1 : layout == 1 ? 2 : 4;
    constexpr auto inputKind = static_cast<SvfInput>(input);
    // A one-lane loop reads one channel whatever the input has; a pair exists only for four lanes.
    if constexpr ((lanes == 1 && inputKind != SvfInput::FULL) || (lanes == 2 && inputKind == SvfInput::PAIR)) {
        return nullptr;
    } else {
        return &svfLoop<Floats, static_cast<SvfTap>(tap), lanes, static_cast<std::uint32_t>(steps + 1), limited == 1,
                        inputKind>;
    }
}

template <class Floats, std::size_t... INDICES>
constexpr SvfLoopTable makeSvfLoopTable(std::index_sequence<INDICES...>) noexcept
{
    return {{svfLoopAt<Floats, INDICES>()...}};
}

template <class Floats>
constexpr SvfLoopTable makeSvfLoopTable() noexcept
{
    return makeSvfLoopTable<Floats>(std::make_index_sequence<SVF_LOOPS>{});
}

} // namespace
} // namespace engine::kernels
