// engine/modulation/ModulationSourceAtomNode.h — the node of a modulation source atom: an atom node that lists
// the nodes of the mappings starting at the source (list 0, its source's link set on each) and of the mappings
// it carries for other sources (list 1, the auxiliary link set and reset), in the model's order. It owns neither:
// a mapping node goes with its mapping. The mappings read the source's signal from its outport 0: with one voice
// the outport that feeds the source; with several, the mean of the voices its root module plays, made at most once
// per block into the node's own outport (one channel of 1,024 frames, the constant 0 at first).
//
// Audio thread once in the graph (lists change between chunks); document thread while built. Each list has room
// for RESERVED_MAPPINGS from the start; the node manager grows a list past it from the document thread. Within a
// block any number of threads may ask for the signal at once: the first claims the block's mean and makes it, the
// others wait the one pass over the voices that takes and then read it whole. No lock, no allocation.
//
// Its mappings keep the buffer a one-voice signal resolves to from block to block, so the node announces to each
// mapping of list 0 whatever may change it: new processors, a new voice count, and every connect or disconnect of
// a processor's first inport, made through the node or on the processor itself.
#pragma once

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/model/core/ModulationSourceAtomProcessor.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class ModulationSourceAtomNode final : public AbstractAtomNode,
                                       private ModulationSourceAtomProcessor::ConnectionListener {
public:
    static constexpr std::size_t RESERVED_MAPPINGS = 32;
    static constexpr std::uint32_t OUTPUT_FRAMES = 1024;

    /// Throws std::bad_alloc.
    explicit ModulationSourceAtomNode(EngineObjectInterface* object);

    // List 0 (the owned mappings) and list 1 (the auxiliary ones) take mapping nodes; anything else is a
    // programming error of the document side: an assertion, then nothing.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void clearChildNodes(std::uint32_t childList) override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override;
    /// The mapping nodes still listed forget this node, which is about to go while they may stay.
    void prepareForDelete() override;
    void printTree(int level) const override;
    /// Each, beyond what the atom node does, announces the change to the mappings.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void refresh() override;
    void setVoiceCount(std::uint32_t count) override;
    /// The node hears of the processor's connections.
    void attachProcessor(engine::Processor* processor) override;

    /// Port 0: getSignalOutport for the current engine's block (the block 0 without an engine); other ports as
    /// the first voice's processor has them, null without processors.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The source's signal in the context's block, never null: with one voice the outport its processor gives
    /// (the feeding outport, or silence), without processors silence; with several voices the mean outport,
    /// whose buffer then holds the mean of the playing voices' outport 0 (channel 0 of each) over the block's
    /// frames, or the constant 0 outside a root module or with no voice playing.
    engine::Outport* getSignalOutport(const engine::Context& context);
    /// Whether outport is the voices' mean, which a mapping reconnects to in every block.
    bool isMeanOutport(const engine::Outport* outport) const noexcept { return outport == &mMeanOutport; }
    /// The blocks in which the mean was made; read between blocks.
    std::uint64_t getMeanCount() const noexcept { return mMeanCount; }

    const SharedNodeChildContainer<DeviceModulationMappingNode>& getMappings() const noexcept { return mMappings; }
    const SharedNodeChildContainer<DeviceModulationMappingNode>& getAuxiliaryMappings() const noexcept
    {
        return mAuxiliaryMappings;
    }
    const engine::AudioBuffer& getOutputBuffer() const noexcept { return *mMeanOutport.getBuffer(); }

private:
    void onSourceConnectionChanged() noexcept override;
    /// The processors from first on tell listener (null for none) of their connections.
    void listenToProcessors(std::size_t first, ModulationSourceAtomProcessor::ConnectionListener* listener) noexcept;
    /// The mean of the voices' signals over frames into the mean buffer.
    void computeMean(std::uint32_t frames) noexcept;

    SharedNodeChildContainer<DeviceModulationMappingNode> mMappings;
    SharedNodeChildContainer<DeviceModulationMappingNode> mAuxiliaryMappings;
    engine::AudioOutport mMeanOutport;
    /// The block whose mean the buffer holds, as 2 × block + 1, or 2 × block while a thread makes it; NO_MEAN
    /// before the first.
    std::atomic<std::uint64_t> mMeanState;
    /// Written by the thread that made the mean, before it publishes the state.
    std::uint64_t mMeanCount = 0;
};

} // namespace kst::core
