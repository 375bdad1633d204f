/*
 * Links the document's buffer atoms to the processors that run them, mainly by deciding which ring
 * each voice gets. The writer keeps one list of rings by voice index. Both its own
 * createProcessors and the reader's writerRings go through addVoiceBuffer, so whichever runs first
 * makes a voice's ring and the other finds the same one. The reader gathers its rings in a counted
 * set, which reaches new processors through configure and running ones through a message.
 */
#include "engine/atoms/BufferAtoms.h"

#include "engine/atoms/BufferAtomProcessors.h"

#include "engine/graph/Engine.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ProcessorList.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <memory>

namespace kst::common_atoms {

namespace {

// Ordinals of "channel_count".
constexpr std::int32_t PARENT = 0;
constexpr std::int32_t STEREO = 3;
constexpr std::int32_t OCTA = 6;

/// The running engine's rate rounded to whole frames per second; 0 without an engine.
std::int32_t roundedEngineRate() noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    const double rate = running != nullptr ? running->getContext().sampleRate : 0.0;
    // The bounds keep the rounded value inside int32, and a NaN rate fails both comparisons and
    // gives 0. A rate of 44100.4 gives 44100.
    return rate > 0.0 && rate < 1.0e9 ? static_cast<std::int32_t>(std::lround(rate)) : 0;
}

} // namespace

BufferWriterAtom::~BufferWriterAtom()
{
    // A vector's own destructor does not promise an order, so the loop fixes it. A ring that a
    // reader's set still references lives on.
    while (!mVoiceBuffers.empty()) {
        mVoiceBuffers.pop_back();
    }
}

const engine::ProcessorCreatorSingletonBase* BufferWriterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<BufferWriterAtomProcessor>::instance();
}

core::ProcessorList* BufferWriterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // The unique_ptr owns the list until release, so an exception from addVoiceBuffer frees the
    // processors.
    std::unique_ptr<core::ProcessorList> processors(BufferWriterAtomBase::createProcessors(description));
    // The list holds one processor per voice, in voice order.
    for (std::size_t voice = 0; voice < processors->size(); ++voice) {
        if (auto* writer = dynamic_cast<BufferWriterAtomProcessor*>((*processors)[voice])) {
            writer->setRing(&addVoiceBuffer(static_cast<std::int32_t>(voice)), getOversample());
        }
    }
    return processors.release();
}

std::int32_t BufferWriterAtom::ringChannelCount() const noexcept
{
    const orrery::core::EnumValue* code = getChannelCount();
    const std::int32_t channels = code != nullptr ? code->getValue() : PARENT;
    // A missing channel count is taken as PARENT, which gives 2 channels without oversampling and
    // 1 with it. STEREO likewise gives 1 when oversampling.
    const bool stereo = getOversample() ? channels == OCTA : channels == STEREO || channels == PARENT;
    return stereo ? 2 : 1;
}

SharedAudioBuffer& BufferWriterAtom::addVoiceBuffer(std::int32_t voice)
{
    // A negative voice counts as 0. Voice 2 wants 3 entries, so with one ring present the loop
    // makes those of voices 1 and 2.
    const auto wanted = static_cast<std::size_t>(voice < 0 ? 0 : voice) + 1;
    // Room is reserved first so that emplace_back below cannot fail to grow the list and leak the
    // new ring.
    mVoiceBuffers.reserve(wanted);
    while (mVoiceBuffers.size() < wanted) {
        const std::int32_t channels = ringChannelCount();
        const std::int32_t factor = getOversample() ? BufferWriterAtomProcessor::OVERSAMPLING_FACTOR : 1;
        const std::uint64_t required =
            SharedAudioBuffer::requiredFloats(roundedEngineRate(), factor, getBufferLength(), channels);
        mVoiceBuffers.emplace_back(new SharedAudioBuffer(channels, SharedAudioBuffer::lengthFor(required)));
    }
    return *mVoiceBuffers[wanted - 1];
}

SharedAudioBuffer* BufferWriterAtom::getVoiceBuffer(std::int32_t voice) const noexcept
{
    return voice >= 0 && static_cast<std::size_t>(voice) < mVoiceBuffers.size() ? mVoiceBuffers[voice].get()
                                                                                 : nullptr;
}

const engine::ProcessorCreatorSingletonBase* BufferReaderAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<BufferReaderAtomProcessor>::instance();
}

core::ProcessorList* BufferReaderAtom::createProcessors(const core::ProcessorDescription& description)
{
    std::unique_ptr<core::ProcessorList> processors(BufferReaderAtomBase::createProcessors(description));
    // The processors running now keep their own rings until they are retired.
    mRings = writerRings();
    const orrery::core::EnumValue* mode = getInterpolationMode();
    const std::int32_t interpolation = mode != nullptr ? mode->getValue() : BufferReaderAtomProcessor::FIR;
    for (engine::Processor* processor : *processors) {
        if (auto* reader = dynamic_cast<BufferReaderAtomProcessor*>(processor)) {
            reader->configure(mRings, interpolation, getOversample(), getTimeIsScalar());
        }
    }
    return processors.release();
}

void BufferReaderAtom::setBuffer(orrery::core::ModelObject* value)
{
    // The base setter must run first, because writerRings reads the writer back through getBuffer.
    BufferReaderAtomBase::setBuffer(value);
    base::core::SmartPtr<SharedAudioBufferSet> rings = writerRings();
    // Built before mRings is overwritten, since the message has to carry the replaced set as well
    // as the new one.
    auto* message = new BufferRingsMessage(rings, mRings);
    mRings = std::move(rings);
    sendMessageToNode(getNode(), BufferReaderAtomProcessor::RINGS_MESSAGE, message);
}

base::core::SmartPtr<SharedAudioBufferSet> BufferReaderAtom::writerRings()
{
    // The cast gives null both for no object and for one that is not a writer, so both end without
    // rings.
    auto* writer = dynamic_cast<BufferWriterAtom*>(getBuffer());
    if (writer == nullptr) {
        return nullptr;
    }
    base::core::SmartPtr<SharedAudioBufferSet> rings(new SharedAudioBufferSet());
    const std::int32_t voices = std::max(computeVoiceCount(), 1);
    rings->rings.reserve(static_cast<std::size_t>(voices));
    for (std::int32_t voice = 0; voice < voices; ++voice) {
        rings->rings.emplace_back(&writer->addVoiceBuffer(voice));
    }
    return rings;
}

} // namespace kst::common_atoms
