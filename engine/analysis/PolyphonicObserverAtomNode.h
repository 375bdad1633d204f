// engine/analysis/PolyphonicObserverAtomNode.h — the polyphonic observer's node: up to three values of every
// playing voice of a device, read from the first sample of each voice's inputs and written as one entry per
// voice into its record. An atom node without processors that holds its helper's node itself.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/AtomNode.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EngineSharedMemoryHelperNode;
class PolyphonicObserverAtom;
class RootGenericModuleNode;

class PolyphonicObserverAtomNode final : public AbstractAtomNode {
public:
    /// One bool: the publishing flag, from the helper node.
    static constexpr std::uint32_t PUBLISHING_MESSAGE = 0;
    static constexpr std::int32_t MAX_DIMENSIONS = 3;
    static constexpr std::uint32_t MAX_VOICES = 128;
    /// Record offsets: the int32 voice count, then per voice an entry of three floats.
    static constexpr std::size_t COUNT_OFFSET = 0;
    static constexpr std::size_t ENTRIES_OFFSET = 4;
    static constexpr std::size_t ENTRY_SIZE = 4 * MAX_DIMENSIONS;
    static constexpr std::size_t RECORD_SIZE = ENTRIES_OFFSET + ENTRY_SIZE * MAX_VOICES;

    /// The node of the atom with its helper's node, made on first use and held from here on; the atom's
    /// dimensions, kept to 0..3. Document thread.
    explicit PolyphonicObserverAtomNode(PolyphonicObserverAtom& atom);
    /// Without a model: the given helper node (may be null) and dimensions, kept to 0..3.
    PolyphonicObserverAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                               std::int32_t dimensions);
    /// Deletes the helper node it holds.
    ~PolyphonicObserverAtomNode() override;

    std::int32_t getDimensions() const noexcept { return mDimensions; }
    /// Null for a node made without one.
    EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelperNode; }
    bool isPublishing() const noexcept;

    /// It reads every voice of its module in one run: a voice-parallel run would split what it publishes.
    bool allowsParallelVoices() const override { return false; }
    /// One per dimension.
    std::uint32_t getNumInports() const override { return static_cast<std::uint32_t>(mDimensions); }
    /// A mono value signal.
    std::uint32_t getInportKind(std::uint32_t) const override { return 0; }
    /// The input of voice 0 for a dimension; other indices are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The input of a voice below MAX_VOICES for a dimension; other indices are ignored.
    void connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice, const engine::Outport* outport) override;
    /// Also finds the owner's module, whose playing voices the blocks read.
    void setOwner(engine::Processable* owner) override;
    /// The publishing flag chooses again; every message then goes to the atom node.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Runs while shown; hidden, the record reads no voices.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    void* getRecord() const noexcept;
    void storeEntry(void* record, std::uint32_t entry, std::uint32_t voice) const noexcept;

    EngineSharedMemoryHelperNode* mHelperNode = nullptr;
    /// The owner as a module, null for any other owner: found when the owner is set, not in every block.
    const RootGenericModuleNode* mModule = nullptr;
    std::int32_t mDimensions = 0;
    const engine::Outport* mInputs[MAX_VOICES][MAX_DIMENSIONS] = {};
};

} // namespace kst::core
