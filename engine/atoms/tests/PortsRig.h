// engine/atoms/tests/PortsRig.h — runs one atom processor made by its creator from a port layout, at 48 kHz in
// blocks of 256 frames: each inport fed from an outport of the rig (of the inport's code) that a test fills per
// block, the block's tempo the test's to give, allocations on the audio thread counted.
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

namespace kst::common_atoms::test {

template <class P>
struct PortsRig {
    static constexpr std::uint32_t BLOCK = 256;
    static constexpr double RATE = 48000.0;

    PortsRig(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports) : engine(BLOCK, RATE)
    {
        processor.reset(static_cast<P*>(
            engine::ProcessorCreatorSingleton<P>::instance().create({0, inports, outports}, {1, 0})));
        for (std::uint32_t k = 0; k < inports.size(); ++k) {
            sources.push_back(engine::createOutport(inports[k], BLOCK));
            processor->connectInport(k, sources.back().get());
        }
        processor->refreshProcessFunc();
    }
    template <typename Record>
    engine::EventBuffer<Record>& events(std::uint32_t inport)
    {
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
        std::vector<Record> records;
        for (std::uint32_t k = 0; k < buffer.getCount(); ++k) {
            records.push_back(buffer[k]);
        }
        return records;
    }
    engine::AudioBuffer& audioOutput(std::uint32_t outport = 0)
    {
        return *static_cast<engine::AudioOutport*>(processor->getOutport(outport))->getBuffer();
    }
    /// One block of frames frames; tempo, when given, holds the block's tempo per frame.
    void run(std::uint32_t frames = BLOCK, const double* tempo = nullptr)
    {
        engine::Context context;
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = frames;
        context.tempo = tempo;
        ASSERT_FALSE(processor->getProcessFunc().isNull());
        const engine::tests::AllocationCounter counter;
        processor->runIfChosen(&context);
        allocations += counter.getCount();
    }

    engine::tests::TestEngine engine;
    std::unique_ptr<P> processor;
    std::vector<std::unique_ptr<engine::Outport>> sources;
    std::size_t allocations = 0;
};

} // namespace kst::common_atoms::test
