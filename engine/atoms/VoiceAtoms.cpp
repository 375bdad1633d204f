/*
 * Carries the voice atoms' settings from the document to the engine. They take two ways:
 * createProcessors() puts the current values into new processors, and later changes reach an
 * existing node as messages. Enumerations whose exact value the processor does not need are
 * reduced to bools on the way. When an object that the polyphonic node depends on is replaced, a
 * message makes the node let go of the old object's node.
 */
#include "engine/atoms/VoiceAtoms.h"

#include "engine/atoms/MonophonicNoteVoiceAtomProcessor.h"
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

void PolyphonicNoteVoiceAtom::setMonoMode(const orrery::core::EnumValue* value)
{
    PolyphonicNoteVoiceAtomBase::setMonoMode(value);
    // getVoiceSettings() makes the same comparison. Keep the two alike, or a processor built later
    // would disagree with one that was told by message.
    const bool alternating = core::integerOf(value) == MonoMode::ALTERNATING_VOICES.getValue();
    core::sendToNodeIfAny(*this, MONO_MODE_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addBool(alternating); });
}

core::EngineObjectNode* PolyphonicNoteVoiceAtom::instantiateNode()
{
    return new PolyphonicNoteVoiceNode(*this);
}

const engine::ProcessorCreatorSingletonBase* PolyphonicNoteVoiceAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<PolyphonicNoteVoiceProcessor>::instance();
}

PolyphonicNoteVoiceSettings PolyphonicNoteVoiceAtom::getVoiceSettings() const
{
    PolyphonicNoteVoiceSettings settings;
    settings.voiceStacking = getVoiceStacking();
    settings.requestedVoices = getUserRequestedVoices();
    settings.softVoiceLimit = getSoftVoiceLimit();
    settings.alternatingVoices = core::integerOf(getMonoMode()) == MonoMode::ALTERNATING_VOICES.getValue();
    // Three cases fit in two bools: NEVER clears both, ALWAYS sets both, and any other mode sets
    // only retriggerOnNoteOn.
    const std::int32_t retrigger = core::integerOf(getRetriggerMode());
    settings.retriggerOnNoteOn = retrigger != core::VoiceRetriggerMode::NEVER.getValue();
    settings.retriggerAlways = retrigger == core::VoiceRetriggerMode::ALWAYS.getValue();
    settings.voicePriority = core::integerOf(getVoicePriority());
    settings.legatoGlide = getLegatoGlide();
    settings.stealSameKey = getStealSameKey();
    settings.stealFadeTime = getStealFadeTime();
    return settings;
}

core::ProcessorList* PolyphonicNoteVoiceAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Read once before the loop, so each voice processor in the list gets the same settings.
    const PolyphonicNoteVoiceSettings settings = getVoiceSettings();
    core::ProcessorList* processors = PolyphonicNoteVoiceAtomBase::createProcessors(description);
    for (engine::Processor* processor : *processors) {
        // Processors of another type stay in the list without settings.
        if (auto* voices = dynamic_cast<PolyphonicNoteVoiceProcessor*>(processor)) {
            voices->setSettings(settings);
        }
    }
    return processors;
}

void PolyphonicNoteVoiceAtom::sendVoiceCountToNode()
{
    PolyphonicNoteVoiceAtomBase::sendVoiceCountToNode();
    // The cast gives null both for an absent source and for one that is not a component; then only
    // this atom's own node gets the count.
    if (auto* spread = dynamic_cast<core::Component*>(getVoiceStackSpread())) {
        spread->sendVoiceCountToNode();
    }
}

void PolyphonicNoteVoiceAtom::notifyRelationshipValueReplaced(orrery::core::Relationship& relationship,
                                                              orrery::core::ModelObject* newValue, bool deleted)
{
    PolyphonicNoteVoiceAtomBase::notifyRelationshipValueReplaced(relationship, newValue, deleted);
    // Queued before the old object's delete record, so the node never runs a node that is gone. The node keeps
    // what it was built with otherwise: a new object's node comes with the next node.
    const bool glide = &relationship == &mGlideTimeRelationship;
    // The relationships are told apart by address; replacing any other one sends nothing. The
    // message carries only the number of the held place, no pointer that could outlive its node.
    if (glide || &relationship == &mVoiceStackSpreadRelationship) {
        const std::int32_t held =
            glide ? PolyphonicNoteVoiceNode::GLIDE_TIME : PolyphonicNoteVoiceNode::VOICE_STACK_SPREAD;
        core::sendToNodeIfAny(*this, PolyphonicNoteVoiceNode::FORGET_HELD_NODE_MESSAGE,
                              [&](engine::Arguments& arguments) { arguments.addInt32(held); });
    }
}

const engine::ProcessorCreatorSingletonBase* MonophonicNoteVoiceAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<MonophonicNoteVoiceAtomProcessor>::instance();
}

core::ProcessorList* MonophonicNoteVoiceAtom::createProcessors(const core::ProcessorDescription& description)
{
    core::ProcessorList* processors = MonophonicNoteVoiceAtomBase::createProcessors(description);
    for (engine::Processor* processor : *processors) {
        if (auto* voice = dynamic_cast<MonophonicNoteVoiceAtomProcessor*>(processor)) {
            // KEYTRACK_MESSAGE is sent only for a change, so a new processor has to be given the
            // current value here.
            voice->setKeytrack(getKeytrack());
        }
    }
    return processors;
}

} // namespace kst::common_atoms
