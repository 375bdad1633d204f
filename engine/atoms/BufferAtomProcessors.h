// engine/atoms/BufferAtomProcessors.h — the processor of a buffer writer atom's voice: it records its input into
// the voice's ring every block, F = 4 frames of the signal per block frame when the writer oversamples (an octa
// input then carries a stereo signal, any other a mono one), and silences one block before the write position when
// it starts, so readers stay silent until enough is written again. It has no outports and ignores messages.
//
// Built on the document thread (setRing before installation); processes and starts on the audio thread or a pool
// thread of the graph, without locks or allocation.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class SharedAudioBuffer;

class BufferWriterAtomProcessor final : public engine::FixedPortsProcessor<BufferWriterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    /// Frames of the signal per block frame when oversampling.
    static constexpr std::uint32_t OVERSAMPLING_FACTOR = 4;

    explicit BufferWriterAtomProcessor(const engine::ProcessorPortLayout& layout) noexcept;

    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInput : nullptr; }
    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The ring's restart over one block of the engine's internal size.
    void start() override;

    /// ring (not owned; the writer atom's list keeps it alive) and the writer's "oversample". Document thread,
    /// before the processor is installed.
    void setRing(SharedAudioBuffer* ring, bool oversample) noexcept
    {
        mRing = ring;
        mOversample = oversample;
    }
    SharedAudioBuffer* getRing() const noexcept { return mRing; }
    bool isOversampling() const noexcept { return mOversample; }

    void processf(const engine::Context* context);

private:
    /// Floats of the ring per frames block frames.
    std::uint32_t floatsFor(std::uint32_t frames) const noexcept;

    engine::AudioInport mInput;
    SharedAudioBuffer* mRing = nullptr;
    bool mOversample = false;
};

} // namespace kst::common_atoms
