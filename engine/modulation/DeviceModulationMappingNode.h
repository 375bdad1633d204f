// engine/modulation/DeviceModulationMappingNode.h — the node of one modulation mapping: the settings that the
// modulated value's processing reads when it applies the mapping (amount, transfer function, switches, delay)
// and the source nodes whose signal it carries. Every node whose object lists the mapping lists this node (its
// owning source's, other sources' auxiliary lists, the modulated value's); none of them owns it: it goes only
// through its mapping's own delete record, so that a mapping outliving one of its holders keeps its node.
//
// Audio thread once in the graph; document thread while built. The source links are atomic because a source node
// built on the document thread takes up a mapping node the graph may already run.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include <atomic>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class ModulationSourceAtomNode;

class DeviceModulationMappingNode final : public EngineObjectNode {
public:
    /// Messages from the mapping, each with one value: amount (double), transfer function's number (int32),
    /// enabled (bool), relative delay in frames (int32), polyphonic (bool).
    static constexpr std::uint32_t AMOUNT_MESSAGE = 0;
    static constexpr std::uint32_t TRANSFER_FUNCTION_MESSAGE = 1;
    static constexpr std::uint32_t ENABLED_MESSAGE = 2;
    static constexpr std::uint32_t RELATIVE_DELAY_MESSAGE = 3;
    static constexpr std::uint32_t POLYPHONIC_MESSAGE = 4;
    /// The longest delay of the delay lines the mapping's processing runs.
    static constexpr std::int32_t MAX_RELATIVE_DELAY = 1 << 20;

    struct Settings {
        float amount = 0.0F;
        std::int32_t transferFunction = 0;
        bool enabled = true;
        bool polyphonic = false;
        std::int32_t relativeDelay = 0;
    };

    /// A delay outside 0 to MAX_RELATIVE_DELAY is taken at the nearer end.
    DeviceModulationMappingNode(EngineObjectInterface* object, const Settings& settings) noexcept;

    /// Stores the message's value; after a polyphony change an owning value node takes up its mappings again.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    const Settings& getSettings() const noexcept { return mSettings; }

    /// The source node whose list 0 holds this node; null while none does.
    ModulationSourceAtomNode* getSourceNode() const noexcept
    {
        return mSourceNode.load(std::memory_order_acquire);   // pairs with the release in setSourceNode
    }
    void setSourceNode(ModulationSourceAtomNode* source) noexcept
    {
        mSourceNode.store(source, std::memory_order_release);
    }
    /// The source node whose auxiliary list 1 last took this node; null while none does.
    ModulationSourceAtomNode* getAuxiliarySourceNode() const noexcept
    {
        return mAuxiliarySourceNode.load(std::memory_order_acquire);   // pairs with setAuxiliarySourceNode
    }
    void setAuxiliarySourceNode(ModulationSourceAtomNode* source) noexcept
    {
        mAuxiliarySourceNode.store(source, std::memory_order_release);
    }
    /// Forgets source as either link where it is the one held, leaving a newer link alone.
    void forgetSourceNode(const ModulationSourceAtomNode* source) noexcept;
    void forgetAuxiliarySourceNode(const ModulationSourceAtomNode* source) noexcept;

private:
    Settings mSettings;
    std::atomic<ModulationSourceAtomNode*> mSourceNode{nullptr};
    std::atomic<ModulationSourceAtomNode*> mAuxiliarySourceNode{nullptr};
};

} // namespace kst::core
