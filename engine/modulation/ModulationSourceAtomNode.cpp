/*
 * Keeps two lists of mapping nodes in step with the link each mapping holds to its source, and
 * gives those mappings one signal to read. With at most one voice the signal is outport 0 of the
 * first processor; with more it is a mean that one thread claims through mMeanState, computes and
 * publishes for the block. New processors, a new voice count and connection changes reported by
 * the processors end in onSourceConnectionChanged, which tells the mappings of list 0 that what
 * they read may have moved.
 */
#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/node/VoiceTable.h"

#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Processor.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <immintrin.h>

namespace kst::core {

namespace {

DeviceModulationMappingNode* mappingOf(EngineObjectNode* child) noexcept
{
    auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child);
    BASE_ASSERT(mapping != nullptr, "A modulation source lists mapping nodes only");
    return mapping;
}

bool isMappingList(std::uint32_t childList) noexcept
{
    const bool known = childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST ||
                       childList == ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST;
    BASE_ASSERT(known, "A modulation source has two child lists");
    return known;
}

constexpr std::uint64_t NO_MEAN = ~std::uint64_t{0};

engine::Outport* silence() noexcept
{
    return engine::AudioOutport::getSilentOutport(1);
}

/// Channel 0 of source over frames into the mean: copied when first, else added.
void accumulate(engine::AudioBuffer& mean, const engine::AudioBuffer& source, std::uint32_t frames,
                bool first) noexcept
{
    float* out = mean.getSamples();
    const float* in = source.getSamples();
    // A constant first signal is kept as one value and the block is not filled. The mean is then
    // still constant when the next voice arrives, which the wider path below has to allow for.
    if (first && source.isConstant()) {
        mean.setConstant(in[0]);
        return;
    }
    if (source.getChannelCount() == 1) {
        if (first) {
            std::copy_n(in, frames, out);
            mean.setStride(1);
        } else {
            mean.add(source, frames);
        }
        return;
    }
    // A wider signal counts with its first channel; a constant one with its one frame.
    const auto stride = static_cast<std::size_t>(source.getStride());
    // A constant mean holds its value in out[0] alone, but the loop below reads out[frame], so the
    // value is spread first: with 4 frames, entries 1 to 3 are filled. The test keeps frames - 1
    // from wrapping round when there are no frames.
    if (!first && mean.isConstant()) {
        std::fill_n(out + 1, frames > 0 ? frames - 1 : 0, out[0]);
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Picks channel 0 out of interleaved frames: a stride of 2 reads samples 0, 2, 4 and so
        // on, and a stride of 0 reads in[0] every time.
        out[frame] = (first ? 0.0F : out[frame]) + in[stride * frame];
    }
    mean.setStride(1);
}

/// What the signal outport reads without an engine; made before any block, so no guarded first use.
const engine::Context NO_ENGINE_CONTEXT{};

} // namespace

ModulationSourceAtomNode::ModulationSourceAtomNode(EngineObjectInterface* object)
    : AbstractAtomNode(object), mMeanOutport(OUTPUT_FRAMES, 1), mMeanState(NO_MEAN)
{
    mMappings.reserve(RESERVED_MAPPINGS);
    mAuxiliaryMappings.reserve(RESERVED_MAPPINGS);
}

NodeChildContainerBase* ModulationSourceAtomNode::getEditedChildList(std::uint32_t childList) noexcept
{
    switch (childList) {
    case ModulationSourceAtom::MAPPINGS_CHILD_LIST: return &mMappings;
    case ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST: return &mAuxiliaryMappings;
    default: return nullptr;
    }
}

void ModulationSourceAtomNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    DeviceModulationMappingNode* mapping = mappingOf(child);
    if (mapping == nullptr || !isMappingList(childList)) {
        return;
    }
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        // The link is set only after the list took the mapping, so a mapping that was not inserted
        // does not point to a source that does not list it.
        if (mMappings.insert(mapping, index)) {
            mapping->setSourceNode(this);
        }
    } else if (mAuxiliaryMappings.insert(mapping, index)) {
        mapping->setAuxiliarySourceNode(this);
    }
}

void ModulationSourceAtomNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    DeviceModulationMappingNode* mapping = mappingOf(child);
    if (mapping == nullptr || !isMappingList(childList)) {
        return;
    }
    // A mapping taken out of the owning list may live on in other lists: its link must not outlive this node.
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        if (mMappings.remove(mapping, index)) {
            mapping->forgetSourceNode(this);
        }
    } else if (mAuxiliaryMappings.remove(mapping, index)) {
        mapping->forgetAuxiliarySourceNode(this);
    }
}

void ModulationSourceAtomNode::clearChildNodes(std::uint32_t childList)
{
    if (!isMappingList(childList)) {
        return;
    }
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        // The links are cut while the list still names the mappings; after clear() they could no
        // longer be reached from here.
        for (std::size_t index = 0; index < mMappings.size(); ++index) {
            mMappings.at(index)->forgetSourceNode(this);
        }
        mMappings.clear();
    } else {
        for (std::size_t index = 0; index < mAuxiliaryMappings.size(); ++index) {
            mAuxiliaryMappings.at(index)->forgetAuxiliarySourceNode(this);
        }
        mAuxiliaryMappings.clear();
    }
}

void ModulationSourceAtomNode::prepareForDelete()
{
    clearChildNodes(ModulationSourceAtom::MAPPINGS_CHILD_LIST);
    clearChildNodes(ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST);
}

engine::Outport* ModulationSourceAtomNode::getOutport(std::uint32_t index)
{
    if (index != 0) {
        return AbstractAtomNode::getOutport(index);
    }
    const engine::Engine* engine = engine::Engine::getCurrent();
    return getSignalOutport(engine != nullptr ? engine->getContext() : NO_ENGINE_CONTEXT);
}

engine::Outport* ModulationSourceAtomNode::getSignalOutport(const engine::Context& context)
{
    // hasVoiceOutports, without the virtual call: this path runs for every mapping in every block.
    if (getVoiceCount() <= 1) {
        const ProcessorList& processors = getProcessors();
        engine::Outport* outport = processors.empty() ? nullptr : processors.front()->getOutport(0);
        return outport != nullptr ? outport : silence();
    }
    // For block 5 the finished state is 11 and the state while it is made is 10. A thread of block
    // 5 that finds 9, the mean of block 4, goes on to claim, so a new block outdates the old mean
    // without a reset.
    const std::uint64_t done = 2 * context.blockCounter + 1;
    // Acquire: pairs with the release that publishes a made mean.
    std::uint64_t state = mMeanState.load(std::memory_order_acquire);
    while (state != done) {
        if (state != NO_MEAN && state % 2 == 0) {
            // Another thread makes the mean: one pass over at most 1,024 frames per voice.
            _mm_pause();
            state = mMeanState.load(std::memory_order_acquire);
            continue;
        }
        // Acquire: the claim orders this thread's writes after the reads of the block before.
        if (mMeanState.compare_exchange_weak(state, done - 1, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
            // The node's own buffer has room for OUTPUT_FRAMES frames, so the pass is capped
            // there.
            computeMean(std::min(context.blockFrames, OUTPUT_FRAMES));
            ++mMeanCount;
            // Release: pairs with the acquire loads of the readers in this block.
            mMeanState.store(done, std::memory_order_release);
            break;
        }
    }
    return &mMeanOutport;
}

void ModulationSourceAtomNode::computeMean(std::uint32_t frames) noexcept
{
    engine::AudioBuffer& mean = *mMeanOutport.getBuffer();
    // The constant 0 is also the result when there is no voice table or no voice is playing, since
    // nothing below then touches the buffer.
    mean.setConstant(0.0F);
    const VoiceTable* table = getVoiceTable();
    if (table == nullptr) {
        return;
    }
    const ProcessorList& processors = getProcessors();
    std::uint32_t summed = 0;
    const std::uint32_t* voices = table->getActiveVoices();
    for (std::uint32_t k = 0; k < table->getActiveCount(); ++k) {
        // A playing voice without a processor here is left out of both the sum and the count. With
        // processors 0 to 3 and voices 1 and 4 playing, the mean is voice 1 alone.
        if (voices[k] >= processors.size()) {
            continue;
        }
        const engine::Outport* outport = processors[voices[k]]->getOutport(0);
        const void* buffer = outport != nullptr ? outport->findBuffer() : nullptr;
        // A playing voice that has a processor but no buffer counts as silence and is not skipped:
        // one voice at 0.8 and one without a signal give 0.4.
        const auto& signal = buffer != nullptr ? *static_cast<const engine::AudioBuffer*>(buffer)
                                               : *static_cast<engine::AudioOutport*>(silence())->getBuffer();
        accumulate(mean, signal, frames, summed == 0);
        ++summed;
    }
    if (summed > 1) {
        // A single voice is its own mean, so its samples are left exactly as copied; two voices
        // are scaled by 0.5.
        mean.multiply(1.0F / static_cast<float>(summed), frames);
    }
}

void ModulationSourceAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != PROCESSORS_MESSAGE) {
        AbstractAtomNode::handleMessage(messageId, arguments);
        return;
    }
    // The processors the message replaces are retired, never to be connected again; a message that replaces
    // none leaves them listened to.
    listenToProcessors(0, nullptr);
    AbstractAtomNode::handleMessage(messageId, arguments);
    // Walks the list as the base class left it, replaced or not. The announcement comes after
    // that, so a mapping that looks the source up again finds the new processors.
    listenToProcessors(0, this);
    onSourceConnectionChanged();
}

void ModulationSourceAtomNode::refresh()
{
    AbstractAtomNode::refresh();
    onSourceConnectionChanged();
}

void ModulationSourceAtomNode::setVoiceCount(std::uint32_t count)
{
    // The first processor keeps its listener, because with one voice its outport is the signal the
    // mappings read. With a count above 1 no listener is taken away.
    if (count <= 1) {
        listenToProcessors(1, nullptr);   // those beyond the first are retired
    }
    AbstractAtomNode::setVoiceCount(count);
    onSourceConnectionChanged();
}

void ModulationSourceAtomNode::attachProcessor(engine::Processor* processor)
{
    // A processor of another type has no connection listener to set and is passed over.
    if (auto* source = dynamic_cast<ModulationSourceAtomProcessor*>(processor)) {
        source->setConnectionListener(this);
    }
}

void ModulationSourceAtomNode::listenToProcessors(std::size_t first,
                                                  ModulationSourceAtomProcessor::ConnectionListener* listener) noexcept
{
    const ProcessorList& processors = getProcessors();
    for (std::size_t index = first; index < processors.size(); ++index) {
        if (auto* source = dynamic_cast<ModulationSourceAtomProcessor*>(processors[index])) {
            source->setConnectionListener(listener);
        }
    }
}

void ModulationSourceAtomNode::onSourceConnectionChanged() noexcept
{
    for (std::size_t index = 0; index < mMappings.size(); ++index) {
        mMappings.at(index)->onSourceChanged();
    }
}

void ModulationSourceAtomNode::printTree(int level) const
{
    AbstractAtomNode::printTree(level);
    mMappings.printTree(level + 1);
    mAuxiliaryMappings.printTree(level + 1);
}

} // namespace kst::core
