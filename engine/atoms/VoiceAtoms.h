// engine/atoms/VoiceAtoms.h — the records of the atoms that spread a device's notes over its voices and gather
// the voices' audio again. Their settings reach the node as the messages below; the schema sends all but the
// mono mode, which the node takes as a switch, not as the enumeration's value.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/AudioVoiceCombinerAtomBase.h"
#include "engine/model/common_atoms/MonophonicNoteVoiceAtomBase.h"
#include "engine/model/common_atoms/PolyphonicNoteVoiceAtomBase.h"

#include <cstdint>

namespace kst::common_atoms {

struct PolyphonicNoteVoiceSettings;

/// Turns a note stream into voices: how many, stacked how, which one a new note steals, and how they glide.
class PolyphonicNoteVoiceAtom final : public PolyphonicNoteVoiceAtomBase {
public:
    // The node's messages, each sent on every store from the front end, the same value again included (int32
    // values at full width, enumerations as their ordinal).
    static constexpr std::uint32_t VOICE_STACKING_MESSAGE = 0;
    static constexpr std::uint32_t USER_REQUESTED_VOICES_MESSAGE = 1;
    static constexpr std::uint32_t SOFT_VOICE_LIMIT_MESSAGE = 2;
    /// One bool: whether the voices alternate instead of one true mono voice.
    static constexpr std::uint32_t MONO_MODE_MESSAGE = 3;
    static constexpr std::uint32_t RETRIGGER_MODE_MESSAGE = 4;
    static constexpr std::uint32_t VOICE_PRIORITY_MESSAGE = 5;
    static constexpr std::uint32_t LEGATO_GLIDE_MESSAGE = 6;
    static constexpr std::uint32_t STEAL_SAME_KEY_MESSAGE = 7;
    static constexpr std::uint32_t STEAL_FADE_TIME_MESSAGE = 8;

    using PolyphonicNoteVoiceAtomBase::PolyphonicNoteVoiceAtomBase;

    /// Stores a value that differs, then sends MONO_MODE_MESSAGE, changed or not; nothing without a node.
    void setMonoMode(const orrery::core::EnumValue* value) override;

    /// The node with the nodes of the glide time, the helper and the stack-spread source.
    core::EngineObjectNode* instantiateNode() override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// One processor runs every voice.
    bool hasProcessorPerVoice() const override { return false; }
    /// The ten settings as the processor takes them.
    PolyphonicNoteVoiceSettings getVoiceSettings() const;
    /// The processor with the atom's settings.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// The stack-spread source runs the device's voices too.
    void sendVoiceCountToNode() override;
    /// The node forgets the glide time's or the stack-spread source's node before the replaced object's node goes.
    void notifyRelationshipValueReplaced(orrery::core::Relationship& relationship,
                                         orrery::core::ModelObject* newValue, bool deleted) override;
};

/// The single voice of a monophonic device; its key tracking reaches the node only when it changes.
class MonophonicNoteVoiceAtom final : public MonophonicNoteVoiceAtomBase {
public:
    /// One bool, sent by the schema for a changed "keytrack".
    static constexpr std::uint32_t KEYTRACK_MESSAGE =
        0x40000000u + MonophonicNoteVoiceAtomClass::KeytrackAttributeDefinition::ID;

    using MonophonicNoteVoiceAtomBase::MonophonicNoteVoiceAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's key tracking.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// Sums the voices' audio and fades out the voices that are let go.
class AudioVoiceCombinerAtom final : public AudioVoiceCombinerAtomBase {
public:
    /// One int32, any value (the processor keeps it in its range), sent on every store from the front end.
    static constexpr std::uint32_t FADE_OUT_TIME_MESSAGE = 1;

    using AudioVoiceCombinerAtomBase::AudioVoiceCombinerAtomBase;
};

} // namespace kst::common_atoms
