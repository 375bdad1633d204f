// engine/sampling/SamplerResourceNode.h — the nodes of sampler resources: each owns the record that players read
// (getData), kept current by the resource's messages. A single-sample resource's node also counts the voices that
// play it and owns the node of the resource's shared-memory helper, where that count is shown.
//
// Built whole on the document thread; messages are applied on the audio thread between chunks; deleted on the
// document thread after the audio thread released it.
#pragma once

#include "engine/sampling/SamplerResourceData.h"

#include "engine/node/EngineObjectNode.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class EngineObject;
class SharedMemorySlotHolder;
class SingleSampleResource;

class SamplerResourceNode : public EngineObjectNode {
public:
    /// The record the players read; it lives while the node does. Audio thread.
    virtual SamplerResourceData* getData() const noexcept = 0;

    /// The node is filled when made.
    void refresh() override {}
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    using EngineObjectNode::EngineObjectNode;
};

class SingleSampleResourceNode final : public SamplerResourceNode {
public:
    /// Bytes of the count of playing voices at the helper's slot.
    static constexpr std::size_t VOICE_COUNT_RECORD_SIZE = sizeof(std::int32_t);

    /// The node of resource: its helper's node (made on first use), a record with the document's values and the
    /// hold on the sample of the current path. A resource without its helper gets a node without a helper node,
    /// which shows nothing. Throws what opening the sample throws, with nothing built.
    static SingleSampleResourceNode* create(SingleSampleResource& resource);
    /// The node factory installed for "single_sample_resource".
    static EngineObjectNode* createFor(EngineObject& object);

    /// Clears the record's node, gives back the record's hold on its sample (a player may hold the record a
    /// little longer, and must not give the hold back on the audio thread), deletes the helper's node.
    ~SingleSampleResourceNode() override;

    SingleSampleResourceData* getData() const noexcept override { return mData.get(); }
    /// The voices now playing the resource; players change it atomically. Any thread.
    std::atomic<std::int32_t>& getPlayingVoiceCount() noexcept { return mPlayingVoiceCount; }
    /// Where the playing voices' count is shown (VOICE_COUNT_RECORD_SIZE bytes); null while there is no helper or
    /// no record. Audio thread.
    void* getVoiceCountSlot() const noexcept;
    /// Null for a node without a helper.
    EngineObjectNode* getSharedMemoryHelperNode() const noexcept { return mSharedMemoryHelperNode; }

    /// Messages 0 to 11: message 0 exchanges the sample's hold, leaving the replaced one in the message to be given
    /// back with it on the document thread; 1 to 11 store one setting. Others are ignored. Audio thread, no heap
    /// call.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    SingleSampleResourceNode(SingleSampleResource& resource, base::core::SmartPtr<SingleSampleResourceData> data,
                             EngineObjectNode* helperNode) noexcept;

    base::core::SmartPtr<SingleSampleResourceData> mData;
    std::atomic<std::int32_t> mPlayingVoiceCount{0};
    EngineObjectNode* mSharedMemoryHelperNode;   // held (holdNode), deleted with this node
    const SharedMemorySlotHolder* mSharedMemorySlot;   // the helper's node's face; null without one
};

} // namespace kst::core
