// engine/devices/NestedDeviceChainContainerNodes.h — the nodes of the containers of nested device chains: a list
// container's node keeps list 0, the nodes of its chains in the model's order (built from the model when the node
// is refreshed, edited after that by the container's records); the parallel container's node (also the parallel
// effect container's) and the note-effect layer's are such nodes. A slot's node holds one chain's node, which
// message 0 replaces with the node it carries, or with none; the node it lets go is not deleted here, as it
// belongs to its own chain's lifecycle, and the one it holds goes with it.
//
// A list container hands its inputs to its chains (each inport its subclass forwards), owns a stereo output of the
// engine's block size for the sum its subclass makes, and calls its hooks after each edit of list 0; it runs
// nothing itself: the containers that derive from it bring their process functions. An edit of any other list is
// a programming error that ends the process. A slot runs its one chain every block after telling it whether its
// inputs carry signal; its outports are the chain's, so an idle slot passes its inputs straight through.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/NoteOutputMerge.h"
#include "engine/devices/OwnedListZeroNode.h"

#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/node/ComponentNodeWithChildren.h"

#include "engine/graph/Outport.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
struct Context;
}

namespace kst::core {

class NestedDeviceChainNode;

class NestedDeviceChainContainerNode : public ComponentNodeWithChildren {
public:
    static constexpr std::uint32_t AUDIO_PORT = 0;
    static constexpr std::uint32_t NOTE_PORT = 1;

    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 2; }
    /// 0 stereo audio (1), 1 notes (12), others none (30).
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;

protected:
    using ComponentNodeWithChildren::ComponentNodeWithChildren;
};

class MultiNestedDeviceChainContainerNode
    : public OwnedListZeroNode<NestedDeviceChainContainerNode,
                               MultiNestedDeviceChainContainer::MAX_NESTED_DEVICE_CHAINS> {
public:
    explicit MultiNestedDeviceChainContainerNode(EngineObjectInterface* object);
    ~MultiNestedDeviceChainContainerNode() override;

    /// The voice count, then list 0: the nodes of the container's chains, made and initialised where missing, in
    /// order; then a new stereo output of the engine's block size (no buffer without an engine). Document thread.
    void refresh() override;
    /// 0 the summed output; none for any other index (a container has no note output of its own).
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Inport 0 audio, 1 notes; each chain gets getChainOutport of an inport the container forwards.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void start() override;
    void stop() override;
    /// Nothing to run here; subclasses choose their own.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The chains in list order; null where list 0 holds a node of another class.
    std::size_t getChainCount() const noexcept { return mChains.size(); }
    NestedDeviceChainNode* getChain(std::size_t index) const noexcept { return mChains[index]; }
    const engine::Outport* getAudioInput() const noexcept { return mAudioInput; }
    const engine::Outport* getNoteInput() const noexcept { return mNoteInput; }

protected:
    /// Whether the container connects its own inport of that index to every chain; true here.
    virtual bool forwardsInportToChains(std::uint32_t inport) const;
    /// What chains receive on an inport: the container's audio (0) or note (1) input; null for other indices.
    virtual const engine::Outport* getChainOutport(std::uint32_t inport) const;
    // After each edit of list 0; nothing here.
    virtual void chainInserted(std::size_t index);
    virtual void chainRemoved(std::size_t index);
    virtual void chainsCleared();

    // List 0 only: any other list ends the process ("Unknown child type").
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    /// The chain's inports the container forwards, connected to what the container hands on.
    void connectChain(NestedDeviceChainNode& chain) const;

    std::vector<NestedDeviceChainNode*> mChains;
    const engine::Outport* mNoteInput = nullptr;
    const engine::Outport* mAudioInput = nullptr;
    std::unique_ptr<engine::AudioOutport> mOutput;
};

/// Runs every chain on the container's input and sums their audio in chain order: the chains without
/// "has_dependencies" side by side on the engine's "audio" pool (the audio thread working along), then the others
/// on the audio thread in chain order, each seeing what ran before it. Each chain gets the container's notes on its
/// dedicated input, through its channel filter and override. Routing, the chains' input states and the list of
/// chains to run are made on the audio thread before any work is handed out; a block allocates nothing but a
/// chain's note buffer. Chains past MAX_CHAINS are neither routed, run nor summed, with one error line.
class ParallelNestedDeviceChainContainerNode final : public MultiNestedDeviceChainContainerNode {
public:
    /// The most chains the container runs.
    static constexpr std::size_t MAX_CHAINS = 1024;

    /// Throws base::core::RuntimeException when the pass's semaphore cannot be made, std::bad_alloc.
    explicit ParallelNestedDeviceChainContainerNode(EngineObjectInterface* object);
    ~ParallelNestedDeviceChainContainerNode() override;

    /// Always process.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);
    /// Item i of this block's parallel list: its chain runs when it has work. Audio thread and pool workers.
    void processChainFromThread(std::uint32_t item);

    /// Chains whose dedicated note input the next block empties.
    const std::bitset<MAX_CHAINS>& getChainsWithNotes() const noexcept { return mChainsWithNotes; }
    /// Passes handed to the pool since the node was made.
    std::uint32_t getPassCount() const noexcept;

private:
    struct Pass;

    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;
    /// The chains it runs: at most MAX_CHAINS.
    std::size_t runnableChains() const noexcept;
    void reserveParallelOrder();

    std::bitset<MAX_CHAINS> mChainsWithNotes;
    const engine::Context* mContext = nullptr;
    std::atomic<bool> mAnyChainRan{false};
    std::vector<std::int32_t> mParallelOrder;
    std::unique_ptr<Pass> mPass;
    bool mReportedPastLimit = false;
};

/// The note output of its own (outport 1) that a note device merges its chains' notes into: made afresh, with room
/// for 64 events, by each refresh on the document thread; none before the first.
template <typename Base>
class WithMergedNoteOutport : public Base {
public:
    using Base::Base;

    /// 1 the merged notes; the others as Base's.
    engine::Outport* getOutport(std::uint32_t index) override
    {
        return index == Base::NOTE_PORT ? mNoteOutport.get() : Base::getOutport(index);
    }
    /// Base's, then a new note output. Document thread.
    void refresh() override
    {
        Base::refresh();
        mNoteOutport = newMergedNoteOutport();
    }

protected:
    /// The merged output emptied for a block; null before the first refresh.
    engine::EventBuffer<engine::NoteEvent>* beginMergedNotes() noexcept { return emptiedNoteEvents(mNoteOutport.get()); }

private:
    std::unique_ptr<engine::EventOutport> mNoteOutport;
};

/// Runs every chain, one after the other on the audio thread, on every note of its input (each chain through its
/// channel filter and override, on its dedicated note input) and merges the chains' note outputs frame by frame
/// into its own; without chains the notes pass unchanged. Its audio output is a constant zero. A chain without a
/// dedicated note input is given no notes, and a block allocates nothing.
class NoteEffectLayerNode final : public WithMergedNoteOutport<MultiNestedDeviceChainContainerNode> {
public:
    using WithMergedNoteOutport::WithMergedNoteOutport;
    ~NoteEffectLayerNode() override;

    /// Always process.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);
};

class NestedDeviceChainSlotNode final : public NestedDeviceChainContainerNode {
public:
    /// One node pointer: the slot's new chain's node, made and initialised, or null for an emptied slot.
    static constexpr std::uint32_t CHAIN_MESSAGE = 0;

    /// chainNode (null for an empty slot) becomes this node's, owned by it from now on.
    NestedDeviceChainSlotNode(EngineObjectInterface* object, EngineObjectNode* chainNode);
    /// Deletes the chain's node, unless its object has queued its deletion.
    ~NestedDeviceChainSlotNode() override;

    EngineObjectNode* getChainNode() const noexcept { return mChainNode; }

    /// 0 the audio proxy, 1 the note proxy: the chain's outputs, the slot's inputs without a chain.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Inport 0 audio, 1 notes, handed on to the chain.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The voice count, then the chain's choice and the proxies. Document thread.
    void refresh() override;
    /// Message 0; the rest as a component node's. The chain's node arrives initialised: it is swapped in and
    /// given the slot's inputs, the same node again only reconnected. Nothing is deleted here.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void start() override;
    void stop() override;
    /// process while the slot holds a chain; none otherwise (the keep-awake flag cleared).
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The inputs' activity to the chain, which wakes a sleeping one, then the chain when it has work; the
    /// keep-awake flag says whether it still has. Audio thread.
    void process(const engine::Context* context);

private:
    /// Takes chainNode as the slot's chain (null for none) and wires it to the slot's inputs and outputs.
    void adoptChain(EngineObjectNode* chainNode);
    void pointOutputs() noexcept;

    EngineObjectNode* mChainNode;
    NestedDeviceChainNode* mChain = nullptr;
    const engine::Outport* mNoteInput = nullptr;
    const engine::Outport* mAudioInput = nullptr;
    engine::ProxyAudioOutport mAudioOutput;
    engine::ProxyEventOutport mNoteOutput;
};

} // namespace kst::core
