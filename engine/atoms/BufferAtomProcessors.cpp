#include "engine/atoms/BufferAtomProcessors.h"

#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

namespace kst::common_atoms {

BufferWriterAtomProcessor::BufferWriterAtomProcessor(const engine::ProcessorPortLayout&) noexcept {}

engine::ProcessableAndProcessFunc BufferWriterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &BufferWriterAtomProcessor::processf);
}

std::uint32_t BufferWriterAtomProcessor::floatsFor(std::uint32_t frames) const noexcept
{
    const auto channels = static_cast<std::uint32_t>(mRing->getChannelCount());
    return channels * frames * (mOversample ? OVERSAMPLING_FACTOR : 1);
}

void BufferWriterAtomProcessor::start()
{
    if (mRing != nullptr) {
        mRing->restart(floatsFor(getBlockFrames(0)));
    }
}

void BufferWriterAtomProcessor::processf(const engine::Context* context)
{
    if (mRing == nullptr) {
        return;
    }
    const std::uint32_t count = floatsFor(context->blockFrames);
    const engine::AudioBuffer* input = mInput.getBuffer();
    if (input == nullptr || input->getSampleSize() != sizeof(float)) {
        mRing->write(nullptr, 1, 0, count);
        return;
    }
    // An input that holds fewer floats per block than the ring takes is recorded with zeros for the rest.
    const std::int32_t stride = input->getStride();
    const auto held = static_cast<std::uint32_t>(input->getChannelCount()) * context->blockFrames;
    mRing->write(input->getSamples(), stride, stride == 0 ? count : held, count);
}

} // namespace kst::common_atoms
