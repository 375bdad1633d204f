// engine/processors/ArithmeticProcessors.h — the two arithmetic processors that the graph inserts where a
// node needs them: the sum of two stereo signals, and a stereo signal times a mono one. Two constant inputs give
// a constant output; otherwise every frame of the block is computed, four stereo frames per vector, within the
// buffers' slack. An unconnected input, or one of another width, reads as silence.
//
// Inports 0 and 1, outport 0 (the layout's first outport code; a stereo buffer is needed to run). Built from a
// port layout; runs on the audio thread and never allocates there.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

/// The ports and the choice of both; OPERATION is the subclass's process function's kernel.
template <typename P>
class TwoInputProcessor : public FixedPortsProcessor<P> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 2;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    Inport* getInport(std::uint32_t index) override { return index < 2 ? &mInputs[index] : nullptr; }
    Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    void refresh() override {}
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

protected:
    explicit TwoInputProcessor(const ProcessorPortLayout& layout);

    /// The input's buffer, or silence when it is unconnected or not of the channel count.
    const AudioBuffer& input(std::uint32_t index, std::int32_t channels) const noexcept;

    AudioInport mInputs[2];
    AudioOutport mOutput;

private:
    void process(const Context* context);
};

/// Stereo inport 0 plus stereo inport 1.
class AdditionProcessor22 final : public TwoInputProcessor<AdditionProcessor22> {
public:
    explicit AdditionProcessor22(const ProcessorPortLayout& layout) : TwoInputProcessor(layout) {}
    static void compute(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t frames) noexcept;
    static constexpr std::int32_t SECOND_CHANNELS = 2;
};

/// Stereo inport 0 times mono inport 1.
class MultiplicationProcessor21 final : public TwoInputProcessor<MultiplicationProcessor21> {
public:
    explicit MultiplicationProcessor21(const ProcessorPortLayout& layout) : TwoInputProcessor(layout) {}
    static void compute(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t frames) noexcept;
    static constexpr std::int32_t SECOND_CHANNELS = 1;
};

extern template class TwoInputProcessor<AdditionProcessor22>;
extern template class TwoInputProcessor<MultiplicationProcessor21>;

} // namespace engine
