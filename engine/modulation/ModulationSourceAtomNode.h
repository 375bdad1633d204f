// engine/modulation/ModulationSourceAtomNode.h — the node of a modulation source atom: an atom node that lists
// the nodes of the mappings starting at the source (list 0, its source's link set on each) and of the mappings
// it carries for other sources (list 1, the auxiliary link set and reset), in the model's order. It owns neither:
// a mapping node goes with its mapping. Its output buffer, one channel of 1,024 frames, starts as the constant 0.
//
// Audio thread once in the graph (lists change between chunks); document thread while built. Each list has room
// for RESERVED_MAPPINGS from the start; a list grown past it reallocates on the audio thread.
#pragma once

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/dsp/AudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class ModulationSourceAtomNode final : public AbstractAtomNode {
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
    /// The mapping nodes still listed forget this node, which is about to go while they may stay.
    void prepareForDelete() override;
    void printTree(int level) const override;

    const SharedNodeChildContainer<DeviceModulationMappingNode>& getMappings() const noexcept { return mMappings; }
    const SharedNodeChildContainer<DeviceModulationMappingNode>& getAuxiliaryMappings() const noexcept
    {
        return mAuxiliaryMappings;
    }
    const engine::AudioBuffer& getOutputBuffer() const noexcept { return *mOutput; }

private:
    struct FreeBuffer {
        void operator()(engine::AudioBuffer* buffer) const noexcept;
    };

    SharedNodeChildContainer<DeviceModulationMappingNode> mMappings;
    SharedNodeChildContainer<DeviceModulationMappingNode> mAuxiliaryMappings;
    const std::unique_ptr<engine::AudioBuffer, FreeBuffer> mOutput;
};

} // namespace kst::core
