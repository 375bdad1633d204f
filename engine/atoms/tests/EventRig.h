// engine/atoms/tests/EventRig.h — a processor made by its creator with its inports fed from outports of the rig,
// run a block at a time, counting what the audio thread allocates: the event and note atoms' tests share it.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {

// Wraps one processor for block-by-block tests. The constructor creates it, gives each inport an
// outport of the matching kind and picks its process function. A test then fills the feeds through
// events or audio, calls run and reads the result with output. The feeds are not cleared between
// runs, so old records play again unless the test removes them.
constexpr std::uint32_t RIG_BLOCK = 256;
constexpr double RIG_RATE = 48000.0;

template <class P>
struct EventRig {
    EventRig(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports) : engine(RIG_BLOCK, RIG_RATE)
    {
        processor.reset(static_cast<P*>(
            engine::ProcessorCreatorSingleton<P>::instance().create({0, inports, outports}, {1, 0})));
        for (std::uint32_t k = 0; k < inports.size(); ++k) {
            // Held by pointer so that an outport stays at its address when the vector grows; the
            // processor was given that address.
            sources.push_back(engine::createOutport(inports[k], RIG_BLOCK));
            processor->connectInport(k, sources.back().get());
        }
        processor->refreshProcessFunc();
    }
    template <typename Record>
    engine::EventBuffer<Record>& events(std::uint32_t inport)
    {
        // The cast is unchecked: the inport must have an event code and Record must be its record
        // type.
        return *static_cast<engine::EventOutport&>(*sources[inport]).getEvents<Record>();
    }
    engine::AudioBuffer& audio(std::uint32_t inport)
    {
        return *static_cast<engine::AudioOutport&>(*sources[inport]).getBuffer();
    }
    template <typename Record>
    std::vector<Record> output(std::uint32_t outport = 0)
    {
        const auto& buffer = *static_cast<engine::EventOutport*>(processor->getOutport(outport))->getEvents<Record>();
        // Copied out, so the result outlasts the next run.
        std::vector<Record> records;
        for (std::uint32_t k = 0; k < buffer.getCount(); ++k) {
            records.push_back(buffer[k]);
        }
        return records;
    }
    void run(std::uint32_t frames = RIG_BLOCK)
    {
        engine::Context context;
        context.sampleRate = RIG_RATE;
        context.inverseSampleRate = 1.0 / RIG_RATE;
        context.blockFrames = frames;
        // On failure this returns from run, so nothing is processed or counted.
        ASSERT_FALSE(processor->getProcessFunc().isNull());
        const engine::tests::AllocationCounter counter;
        processor->runIfChosen(&context);
        allocations += counter.getCount();
    }

    // Declared first, so it exists before the processor is created and is destroyed after it.
    engine::tests::TestEngine engine;
    std::unique_ptr<P> processor;
    std::vector<std::unique_ptr<engine::Outport>> sources;
    // Summed over all runs.
    std::size_t allocations = 0;
};

} // namespace kst::common_atoms
