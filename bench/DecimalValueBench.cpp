// A decimal value node moving (the slew over 256 frames) against a plain loop of the same slew law, and a resting
// node's constant block against a plain store of 8 floats, in the same run (goals: within 1.5× and 3×). A resting
// node parks after its first constant block; the resting case renders the constant block that precedes parking.
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using kst::control_test::ValueNodeRig;
using kst::core::DecimalValueAtomNode;
using kst::core::ValueAtomNode;

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;

struct NodeRig {
    NodeRig()
    {
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        node = &rig.keep(std::make_unique<DecimalValueAtomNode>(rig.make<kst::core::ValueAtom>("decimal_value_atom")));
        node->setOwner(&rig.document);
    }
    void run()
    {
        ++context.blockCounter;
        if (!node->getProcessFunc().isNull()) {
            node->getProcessFunc()(&context);
        }
    }

    ValueNodeRig rig;
    engine::Context context;
    DecimalValueAtomNode* node = nullptr;
};

void decimalNodeMoving(benchmark::State& state)
{
    NodeRig rig;
    bool up = true;
    for (auto _ : state) {
        // A new far target every block keeps the slew in its quadratic range.
        rig.node->setValue(up ? 1.0f : 0.0f, ValueAtomNode::USER, 0);
        up = !up;
        rig.run();
        benchmark::DoNotOptimize(rig.node->getBuffer()->getSamples()[FRAMES - 1]);
    }
}

void plainSlewLoop(benchmark::State& state)
{
    const double k = std::exp(7.0 - std::log(RATE));
    const double minimumStep = 0.1 / RATE;
    alignas(32) float out[FRAMES];
    double current = 0.0;
    bool up = true;
    for (auto _ : state) {
        const double target = up ? 1.0 : 0.0;
        up = !up;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            const double distance = target - current;
            const double move = k * std::abs(distance) * distance;
            current = std::abs(move) <= minimumStep ? std::clamp(target, current - minimumStep, current + minimumStep)
                                                    : current + move;
            out[frame] = static_cast<float>(current);
        }
        // The node's clamp of its block, as the plain loop's share of the same work.
        for (float& sample : out) {
            sample = std::clamp(sample, 0.0f, 1.0f);
        }
        benchmark::DoNotOptimize(out[FRAMES - 1]);
    }
}

void decimalNodeResting(benchmark::State& state)
{
    NodeRig rig;
    rig.node->setValue(0.5f, ValueAtomNode::INTERNAL, 0);
    rig.run();
    for (auto _ : state) {
        // What a resting node does per block before it parks: steer, find the ramp settled, store the constant.
        rig.node->processPlain(&rig.context);
        benchmark::DoNotOptimize(rig.node->getBuffer()->getSamples()[0]);
    }
}

void plainStoreOfEightFloats(benchmark::State& state)
{
    alignas(32) float out[8];
    float value = 0.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        std::fill(out, out + 8, value);
        benchmark::DoNotOptimize(out[0]);
    }
}

} // namespace

BENCHMARK(decimalNodeMoving);
BENCHMARK(plainSlewLoop);
BENCHMARK(decimalNodeResting);
BENCHMARK(plainStoreOfEightFloats);
