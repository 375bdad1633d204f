/*
 * Runs a kernel over two inputs and one stereo output. The template owns the ports, the width
 * checks and the process function; the subclass P supplies compute and, through SECOND_CHANNELS,
 * the width its second input must have.
 */
#include "engine/processors/ArithmeticProcessors.h"

#include "engine/processors/PortLayoutSupport.h"

namespace engine {

namespace {

constexpr std::int32_t STEREO = 2;

} // namespace

// An outport code without channels asks for 0 frames, and chooseProcessFunc then offers nothing.
template <typename P>
TwoInputProcessor<P>::TwoInputProcessor(const ProcessorPortLayout& layout)
    : mOutput(channelsOfFirst(layout.outportCodes) == 0 ? 0 : Processor::getBlockFrames(layout.oversamplingShift),
              channelsOfFirst(layout.outportCodes))
{
}

template <typename P>
ProcessableAndProcessFunc TwoInputProcessor<P>::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr || output->getChannelCount() != STEREO) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &TwoInputProcessor::process);
}

// A buffer of the wrong width is replaced, not converted, so the kernels can rely on the channel
// counts they are given.
template <typename P>
const AudioBuffer& TwoInputProcessor<P>::input(std::uint32_t index, std::int32_t channels) const noexcept
{
    const AudioBuffer* buffer = mInputs[index].getBuffer();
    if (buffer != nullptr && buffer->getChannelCount() == channels) {
        return *buffer;
    }
    return *AudioOutport::getSilentOutport(static_cast<std::uint32_t>(channels))->getBuffer();
}

template <typename P>
void TwoInputProcessor<P>::process(const Context* context)
{
    P::compute(*mOutput.getBuffer(), input(0, STEREO), input(1, P::SECOND_CHANNELS), context->blockFrames);
}

void AdditionProcessor22::compute(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b,
                                  std::uint32_t frames) noexcept
{
    out.addTo(a, b, frames);
}

void MultiplicationProcessor21::compute(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b,
                                        std::uint32_t frames) noexcept
{
    out.multiplyTo(a, b, frames);
}

// The member bodies are defined here, so a further subclass needs its instantiation here to match
// an extern declaration in the header.
template class TwoInputProcessor<AdditionProcessor22>;
template class TwoInputProcessor<MultiplicationProcessor21>;

} // namespace engine
