// engine/node/ComponentNode.h — the node of a component: an engine-object node with a voice count, per-voice port
// operations and the node of the component's settings object. Tracks, devices, atoms and the project root build
// on it. Ports are the business of the classes that have them; this base has none.
//
// Document thread while the node is built (initialize, refresh); audio thread once it is in the graph
// (messages, ports, processing).
#pragma once

#include "engine/node/EngineObjectNode.h"

#include <atomic>
#include <cstdint>

namespace engine {
class Outport;
}

namespace kst::core {

class VoiceTable;

class ComponentNode : public EngineObjectNode {
public:
    /// One int32: the voice count.
    static constexpr std::uint32_t VOICE_COUNT_MESSAGE = 0x10000000;
    /// One engine object: the node of the component's new settings object, or null for none.
    static constexpr std::uint32_t SETTINGS_NODE_MESSAGE = 0x10000001;
    /// The port kind of a generic signal.
    static constexpr std::uint32_t GENERIC_SIGNAL_KIND = 30;

    /// Deletes the settings node, unless its object has queued its deletion through the node manager.
    ~ComponentNode() override;

    std::uint32_t getVoiceCount() const noexcept { return mVoiceCount; }
    /// Null without one.
    EngineObjectNode* getSettingsNode() const noexcept { return mSettingsNode; }
    /// Whether the enclosing device keeps running for this component while it would otherwise sleep.
    bool keepsParentAwake() const noexcept { return (mFlags & KEEPS_PARENT_AWAKE_FLAG) != 0; }
    /// A source routing component's has-source flag, which the root module reads when it orders its components;
    /// false for every other node.
    bool hasSource() const noexcept { return (mFlags & HAS_SOURCE_FLAG) != 0; }

    /// The voice table of the root module that runs the node; null until a module's execution list takes it.
    const VoiceTable* getVoiceTable() const noexcept { return mVoiceTable; }
    void setVoiceTable(const VoiceTable* table) noexcept { mVoiceTable = table; }
    /// Proxy port nodes drop their input to their default; nothing here.
    virtual void resetInports() {}

    /// Takes the voice count from the component; 1 for a node without a component.
    virtual void updateVoiceCount();
    virtual engine::Outport* getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice);
    /// A class without ports does not implement it: an assertion, then nothing.
    virtual void connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice, const engine::Outport* outport);
    /// Whether the inputs are separate per voice.
    virtual bool hasVoiceInports() const { return false; }
    /// Whether the outputs are separate per voice.
    virtual bool hasVoiceOutports() const { return false; }
    virtual std::uint32_t getNumInports() const { return 0; }
    virtual std::uint32_t getNumOutports() const { return 0; }
    virtual std::uint32_t getInportKind(std::uint32_t) const { return GENERIC_SIGNAL_KIND; }
    virtual std::uint32_t getOutportKind(std::uint32_t) const { return GENERIC_SIGNAL_KIND; }
    virtual void setVoiceCount(std::uint32_t count) { mVoiceCount = count; }
    /// Proxy-port and voice-stacking nodes re-point their outports here.
    virtual void updateOutports() {}
    /// A class constant: whether the node keeps child lists.
    virtual bool hasChildNodes() const { return false; }
    /// The nodes of the same flat list that must run before this one, count of them in count; the array stays
    /// the node's. None here.
    virtual ComponentNode* const* getDependencies(int& count) const;
    /// Whether the inputs of a kind were active in the block; the device node reports it.
    virtual void setInputActivity(std::uint32_t, bool) {}
    /// Meters, tracks and track groups clear their buffers and meter state.
    virtual void clearAllBuffers() {}
    /// The parent when it is a component node; null otherwise.
    virtual ComponentNode* getOwnerComponentNode() const;

    /// A class without ports does not implement them: an assertion, then null or nothing.
    engine::Outport* getOutport(std::uint32_t index) override;
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void refresh() override;
    /// The voice count and a new settings node; other ids are the subclasses'.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Takes the node of the component's settings object, when it has one.
    void initialize() override;
    ComponentNode* asComponentNode() noexcept override { return this; }

protected:
    explicit ComponentNode(EngineObjectInterface* object = nullptr) noexcept : EngineObjectNode(object) {}

    void setKeepsParentAwake(bool keep) noexcept { setFlag(KEEPS_PARENT_AWAKE_FLAG, keep); }
    /// For voices that run at once on several threads: one atomic update, the other flags kept.
    void setKeepsParentAwakeAtomically(bool keep) noexcept
    {
        std::atomic_ref<std::uint8_t> flags(mFlags);
        if (keep) {
            flags.fetch_or(KEEPS_PARENT_AWAKE_FLAG, std::memory_order_relaxed);
        } else {
            flags.fetch_and(static_cast<std::uint8_t>(~KEEPS_PARENT_AWAKE_FLAG), std::memory_order_relaxed);
        }
    }
    void setHasSource(bool hasSource) noexcept { setFlag(HAS_SOURCE_FLAG, hasSource); }

private:
    std::uint32_t mVoiceCount = 1;
    const VoiceTable* mVoiceTable = nullptr;
    static constexpr std::uint8_t KEEPS_PARENT_AWAKE_FLAG = 1;
    static constexpr std::uint8_t HAS_SOURCE_FLAG = 2;

    void setFlag(std::uint8_t flag, bool on) noexcept
    {
        mFlags = static_cast<std::uint8_t>(on ? mFlags | flag : mFlags & ~flag);
    }

    // Keep-awake: set by the node's own process function, read by the module that runs it after the block.
    std::uint8_t mFlags = 0;
    EngineObjectNode* mSettingsNode = nullptr;
};

} // namespace kst::core
