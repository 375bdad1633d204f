// engine/graph/AudioStageProcessor.h — the shape of the processors that outport converters chain: one audio
// inport, one audio outport, nothing to refresh. The stage says how its output is made (its process functions)
// and sizes its output in its constructor.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"

#include <cstdint>

namespace engine {

template <class P>
class AudioStageProcessor : public FixedPortsProcessor<P> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInput : nullptr; }
    Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    void refresh() override {}

protected:
    /// The output holds frames of channels (no buffer for 0 frames).
    AudioStageProcessor(std::uint32_t frames, std::uint32_t channels) : mOutput(frames, channels) {}

    AudioInport mInput;
    AudioOutport mOutput;
};

} // namespace engine
