// A decimal value node moving (the slew over 256 frames) against a plain loop of the same slew law, and a resting
// node's block against a plain store of 8 floats, in the same run (goals: within 1.5× and 3×). A resting node that
// can park stops being called after its first constant block, which the resting case checks; the case measured is
// a resting node that cannot park (its event inport is connected, the source sends nothing) and so is called
// through its process function every block, as the engine calls it. emptyProcessFunction is the floor of that:
// the same call of a function that does nothing.
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"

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
    /// settable: the kind with an event inport.
    explicit NodeRig(bool settable = false)
    {
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        if (settable) {
            node = &rig.keep(std::make_unique<kst::core::SettableDecimalValueAtomNode>(
                rig.make<kst::core::ValueAtom>("settable_decimal_value_atom")));
        } else {
            node = &rig.keep(
                std::make_unique<DecimalValueAtomNode>(rig.make<kst::core::ValueAtom>("decimal_value_atom")));
        }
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
    {
        // One rig at a time: each registers the model anew.
        NodeRig parking;
        parking.node->setValue(0.5f, ValueAtomNode::INTERNAL, 0);
        parking.run();
        if (!parking.node->getProcessFunc().isNull()) {
            state.SkipWithError("a resting node that can park is still called");
            return;
        }
    }
    NodeRig rig(true);
    engine::EventOutport source(std::make_unique<engine::EventBuffer<engine::InterpolatedAutomationEvent<float>>>(4));
    rig.node->connectInport(0, &source);
    rig.node->setValue(0.5f, ValueAtomNode::INTERNAL, 0);
    rig.run();
    // The engine counts its blocks once for all its nodes: the count stays, so that its store does not stand in
    // the way of each call. The call is opaque, so the block it leaves needs no reading here.
    const engine::ProcessableAndProcessFunc process = rig.node->getProcessFunc();
    for (auto _ : state) {
        process(&rig.context);
    }
    if (rig.node->getBuffer()->getSamples()[0] != 0.5f || !rig.node->getBuffer()->isConstant()) {
        state.SkipWithError("the resting block is not the constant 0.5");
    }
}

/// A processable whose process function does nothing.
class EmptyProcessable final : public engine::Processable {
public:
    void process(const engine::Context*) {}
};

void emptyProcessFunction(benchmark::State& state)
{
    EmptyProcessable target;
    engine::Context context;
    engine::ProcessableAndProcessFunc process = engine::ProcessableAndProcessFunc::of(&target, &EmptyProcessable::process);
    benchmark::DoNotOptimize(process);
    for (auto _ : state) {
        process(&context);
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
BENCHMARK(emptyProcessFunction);
BENCHMARK(plainStoreOfEightFloats);
