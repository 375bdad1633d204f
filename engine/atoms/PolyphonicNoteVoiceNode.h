// engine/atoms/PolyphonicNoteVoiceNode.h — the nodes of the polyphonic voice atoms: one processor serves every
// voice, so the voices' outports are that processor's, row by row. The note-voice atom's node also holds three
// nodes of the atom's relationships: the glide time's value node, whose block the processor reads, the helper node
// of the shared-memory slot that shows the voices in use, and the voice-stack-spread source, which hears each
// voice's place in its stack.
//
// Document thread while built and initialised; audio thread once in the graph. The held nodes go with this node,
// except one whose object has queued its own deletion: that record deletes it, and the atom's replacement of it
// makes this node forget it first (FORGET_HELD_NODE_MESSAGE).
#pragma once

#include "engine/node/AtomNode.h"

#include <cstdint>

namespace kst::core {
class DecimalValueAtomNode;
class EngineSharedMemoryHelperNode;
} // namespace kst::core

namespace kst::common_atoms {

class PolyphonicNoteVoiceAtom;

class PolyphonicVoiceAtomNode : public core::AbstractAtomNode {
public:
    explicit PolyphonicVoiceAtomNode(core::EngineObjectInterface* object = nullptr) : AbstractAtomNode(object) {}

    /// Outport port of the voice: the expander's outport at port × voices + voice; null without the expander or
    /// beyond its voices.
    engine::Outport* getVoiceOutport(std::uint32_t port, std::uint32_t voice) override;
    bool hasVoiceInports() const override { return false; }
    bool hasVoiceOutports() const override { return true; }
    /// Its one processor hands out every voice's notes in one run.
    bool allowsParallelVoices() const override { return false; }
};

class PolyphonicNoteVoiceNode final : public PolyphonicVoiceAtomNode {
public:
    /// One int32, a HeldNode: the atom replaces that relationship's object, whose node goes with it.
    static constexpr std::uint32_t FORGET_HELD_NODE_MESSAGE = 0x10000010;
    enum HeldNode : std::int32_t { GLIDE_TIME = 0, VOICE_STACK_SPREAD = 1 };
    /// The expander's row that carries each voice's place in its stack.
    static constexpr std::uint32_t STACK_POSITION_ROW = 10;
    /// The int32 of voices in use.
    static constexpr std::size_t SLOT_SIZE = 4;

    /// Takes the nodes of the atom's glide time, helper and stack-spread source, each made on first use; a
    /// missing one is left out. Document thread.
    explicit PolyphonicNoteVoiceNode(PolyphonicNoteVoiceAtom& atom);
    /// Without a model: the given nodes, each may be null; none is held.
    PolyphonicNoteVoiceNode(core::EngineObjectInterface* object, core::DecimalValueAtomNode* glide,
                            core::EngineSharedMemoryHelperNode* helper, core::ComponentNode* spread);
    ~PolyphonicNoteVoiceNode() override;

    core::DecimalValueAtomNode* getGlideNode() const noexcept { return mGlide; }
    core::EngineSharedMemoryHelperNode* getHelperNode() const noexcept { return mHelper; }
    core::ComponentNode* getStackSpreadNode() const noexcept { return mSpread; }
    /// Where the voices in use are published; null without a slot.
    void* getSlotAddress() const noexcept;

    /// The settings node, then the glide and stack-spread nodes.
    void initialize() override;
    /// The notes to every processor; then each voice's stack position to the stack-spread source's voice.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Links each new processor to this node; in true mono the device wakes.
    void attachProcessor(engine::Processor* processor) override;
    /// FORGET_HELD_NODE_MESSAGE here; the rest as any atom node.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    core::DecimalValueAtomNode* mGlide = nullptr;
    core::EngineSharedMemoryHelperNode* mHelper = nullptr;
    core::ComponentNode* mSpread = nullptr;
    bool mHoldsNodes = false;
};

} // namespace kst::common_atoms
