// engine/graph/UpsamplingProcessor.h — the plain step from one oversampling rate to twice it: every input frame
// is written twice (a zero-order hold), and a constant input gives a constant output, so the processors
// downstream skip per-sample work too. Outport converters chain one per doubling, each built with the shift of
// the rate it produces and run in that rate's context. Built off the audio thread; processes on the thread of
// its rate, without locks or allocation.
#pragma once

#include "engine/graph/AudioStageProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

struct Context;

class UpsamplingProcessor final : public AudioStageProcessor<UpsamplingProcessor> {
public:
    /// The output holds the block of the layout's shift with the channel count of outport code 0 (1, 2, 4 or 8
    /// for the audio codes 0 to 7, single precision for all of them; 0 for any other code); no buffer while
    /// there is no engine. Throws std::bad_alloc, base::core::RuntimeException for a shift out of range.
    explicit UpsamplingProcessor(const ProcessorPortLayout& layout);

    /// The process function for the output's channel count; any count but 1, 2, 4 and 8 (no buffer included)
    /// ends the process with "Unreachable".
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// Each input frame of the lower rate twice, or the input's constant frame; context is this rate's.
    void processMono(const Context* context);
    void processStereo(const Context* context);
    void processFourChannels(const Context* context);
    void processEightChannels(const Context* context);

private:
    template <std::uint32_t CHANNELS>
    void process(const Context* context);
};

} // namespace engine
