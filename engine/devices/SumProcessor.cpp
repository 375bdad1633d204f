/*
 * Mixes by clearing the output buffer and then adding each matching input to it. The constructor
 * picks the float audio ports out of the layout once, so that process walks a ready list and
 * checks only buffers and channel counts. Ports of other kinds are made but not read here.
 */
#include "engine/devices/SumProcessor.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <cstddef>

namespace kst::core {

namespace {

bool isFloatAudio(std::int32_t code) noexcept
{
    return engine::portKindOfCode(code) == engine::PortKind::AUDIO;
}

} // namespace

SumProcessor::SumProcessor(const engine::ProcessorPortLayout& layout)
{
    // Has to come first: getOutport and getInport below look up the ports made here.
    createPorts(layout);
    if (!layout.outportCodes.empty() && isFloatAudio(layout.outportCodes[0])) {
        mOutput = static_cast<engine::AudioOutport*>(getOutport(0));
    }
    mInputs.reserve(layout.inportCodes.size());
    for (std::size_t index = 0; index < layout.inportCodes.size(); ++index) {
        if (isFloatAudio(layout.inportCodes[index])) {
            mInputs.push_back(static_cast<engine::AudioInport*>(getInport(static_cast<std::uint32_t>(index))));
        }
    }
}

engine::ProcessableAndProcessFunc SumProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &SumProcessor::process);
}

void SumProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer* output = mOutput != nullptr ? mOutput->getBuffer() : nullptr;
    if (output == nullptr) {
        return;
    }
    // What add finds in the buffer stays in the sum, so the previous block must go first; inputs
    // of 0.25 and 0.5 then give 0.75.
    output->setConstant(0.0f);
    const std::uint32_t frames = context->blockFrames;
    for (const engine::AudioInport* input : mInputs) {
        const engine::AudioBuffer* buffer = input->getBuffer();
        if (buffer != nullptr && buffer->getChannelCount() == output->getChannelCount()) {
            output->add(*buffer, frames);
        }
    }
}

} // namespace kst::core
