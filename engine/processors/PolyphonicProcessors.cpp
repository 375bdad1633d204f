/*
 * Builds and owns the ports of both processors and maps a kind and a voice to a place in one flat
 * vector. The expander multiplies its outports by the voice count, the reducer its inports; the
 * other side keeps one port per code. The nested constructor loops, codes outside and voices
 * inside, fix the order that the lookups rely on, so loops and index arithmetic must change
 * together. Neither class moves audio here: chooseProcessFunc returns an empty result.
 */
#include "engine/processors/PolyphonicProcessors.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

/// Ports go in the reverse order of their creation, outports first.
void destroyPorts(std::vector<std::unique_ptr<Inport>>& inports, std::vector<std::unique_ptr<Outport>>& outports)
{
    // A vector's own destructor does not promise an order for its elements, so they are popped one
    // by one from the back.
    while (!outports.empty()) {
        outports.pop_back();
    }
    while (!inports.empty()) {
        inports.pop_back();
    }
}

} // namespace

PolyphonicExpanderProcessor::PolyphonicExpanderProcessor(const ProcessorPortLayout& layout,
                                                         std::uint32_t voiceCount)
    : mPortKinds(static_cast<std::uint16_t>(layout.outportCodes.size())),
      mVoiceCount(static_cast<std::uint16_t>(voiceCount))
{
    const std::uint32_t frames = getBlockFrames(layout.oversamplingShift);
    // Widened first, because the product of two 16-bit counts is otherwise computed as int and
    // could overflow.
    mOutports.reserve(std::size_t{mVoiceCount} * mPortKinds);
    for (const std::int32_t code : layout.inportCodes) {
        mInports.push_back(createInport(code));
    }
    for (const std::int32_t code : layout.outportCodes) {
        // The bound is the stored 16-bit count, the same one the lookups multiply by.
        for (std::uint32_t voice = 0; voice < mVoiceCount; ++voice) {
            mOutports.push_back(createOutport(code, frames));
        }
    }
}

PolyphonicExpanderProcessor::~PolyphonicExpanderProcessor()
{
    destroyPorts(mInports, mOutports);
}

Outport* PolyphonicExpanderProcessor::getOutport(std::uint32_t index)
{
    // With 3 kinds and 4 voices, index 1 gives port 4 and index 3 gives 12, the size, which
    // throws. Without voices even index 0 throws.
    return mOutports.at(std::size_t{index} * mVoiceCount).get();
}

Inport* PolyphonicExpanderProcessor::getInport(std::uint32_t index)
{
    return mInports.at(index).get();
}

ProcessableAndProcessFunc PolyphonicExpanderProcessor::chooseProcessFunc(ProcessableOptions*)
{
    return {};
}

Outport* PolyphonicExpanderProcessor::getVoiceOutport(std::uint32_t kind, std::uint32_t voice)
{
    // Each bound is tested by itself: with 4 voices, kind 0 and voice 4 would otherwise land on
    // kind 1, voice 0.
    const bool inside = kind < mPortKinds && voice < mVoiceCount;
    BASE_ASSERT(inside, "A voice outport within the matrix");
    return inside ? mOutports[std::size_t{kind} * mVoiceCount + voice].get() : nullptr;
}

PolyphonicReducerProcessor::PolyphonicReducerProcessor(const ProcessorPortLayout& layout, std::uint32_t voiceCount)
    : mPortKinds(static_cast<std::uint16_t>(layout.inportCodes.size())),
      mVoiceCount(static_cast<std::uint16_t>(voiceCount))
{
    const std::uint32_t frames = getBlockFrames(layout.oversamplingShift);
    mInports.reserve(std::size_t{mVoiceCount} * mPortKinds);
    for (const std::int32_t code : layout.inportCodes) {
        for (std::uint32_t voice = 0; voice < mVoiceCount; ++voice) {
            mInports.push_back(createInport(code));
        }
    }
    for (const std::int32_t code : layout.outportCodes) {
        mOutports.push_back(createOutport(code, frames));
    }
}

PolyphonicReducerProcessor::~PolyphonicReducerProcessor()
{
    destroyPorts(mInports, mOutports);
}

Outport* PolyphonicReducerProcessor::getOutport(std::uint32_t index)
{
    const bool inside = index < mOutports.size();
    BASE_ASSERT(inside, "An outport within the count");
    return inside ? mOutports[index].get() : nullptr;
}

Inport* PolyphonicReducerProcessor::getInport(std::uint32_t index)
{
    // Without voices the vector is empty although kinds exist, so the kind test alone would let
    // index 0 read past its end.
    return index < mPortKinds && mVoiceCount != 0 ? mInports[std::size_t{index} * mVoiceCount].get() : nullptr;
}

ProcessableAndProcessFunc PolyphonicReducerProcessor::chooseProcessFunc(ProcessableOptions*)
{
    return {};
}

Inport* PolyphonicReducerProcessor::getVoiceInport(std::uint32_t kind, std::uint32_t voice)
{
    const bool inside = kind < mPortKinds && voice < mVoiceCount;
    BASE_ASSERT(inside, "A voice inport within the matrix");
    return inside ? mInports[std::size_t{kind} * mVoiceCount + voice].get() : nullptr;
}

} // namespace engine
