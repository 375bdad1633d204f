/*
 * Joins a note-voice atom's single processor to the three helper nodes that it depends on. Notes
 * come in through connectInport and reach the processor; the stack positions it puts out are then
 * wired, voice by voice, into the stack-spread source. attachProcessor hands the processor a
 * pointer back to this node, through which it fetches the glide node and the slot address every
 * block. A held node must therefore be forgotten here by message before its own object deletes it.
 */
#include "engine/atoms/PolyphonicNoteVoiceNode.h"

#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/control/DecimalValueAtomNode.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/processors/PolyphonicProcessors.h"

namespace kst::common_atoms {

namespace {

// The isPolyphonicExpander flag is what makes the static_cast valid, so it has to be tested first.
// Only the front of the list is looked at; an empty list gives null, which getVoiceOutport passes
// on to its caller.
engine::PolyphonicExpanderProcessor* expanderOf(const core::ProcessorList& processors) noexcept
{
    if (processors.empty() || !processors.front()->isPolyphonicExpander()) {
        return nullptr;
    }
    return static_cast<engine::PolyphonicExpanderProcessor*>(processors.front());
}

/// Null without a glide time, or for one whose node is not a decimal value's.
core::DecimalValueAtomNode* glideNodeOf(PolyphonicNoteVoiceAtom& atom)
{
    return dynamic_cast<core::DecimalValueAtomNode*>(core::EngineObject::nodeOf(atom.getGlideTime()));
}

core::EngineSharedMemoryHelperNode* helperNodeOf(PolyphonicNoteVoiceAtom& atom)
{
    // Without a helper the front end shows no count: nothing to report.
    orrery::core::ModelObject* helper = atom.getEngineSharedMemoryHelper();
    return helper != nullptr ? core::holdHelperNodeOf(helper, PolyphonicNoteVoiceNode::SLOT_SIZE) : nullptr;
}

// Null comes back in two cases: the object has no node, or its node is not a component node.
core::ComponentNode* componentNodeOf(orrery::core::ModelObject* object)
{
    core::EngineObjectNode* node = core::EngineObject::nodeOf(object);
    return node != nullptr ? node->asComponentNode() : nullptr;
}

} // namespace

// With 8 voices, port 10 of voice 2 is the expander's outport 10 × 8 + 2 = 82.
engine::Outport* PolyphonicVoiceAtomNode::getVoiceOutport(std::uint32_t port, std::uint32_t voice)
{
    engine::PolyphonicExpanderProcessor* expander = expanderOf(getProcessors());
    return expander != nullptr ? expander->getVoiceOutport(port, voice) : nullptr;
}

// Delegates the wiring to the other constructor, which leaves mHoldsNodes false; setting it here
// is what makes the destructor delete the three nodes.
PolyphonicNoteVoiceNode::PolyphonicNoteVoiceNode(PolyphonicNoteVoiceAtom& atom)
    : PolyphonicNoteVoiceNode(&atom, glideNodeOf(atom), helperNodeOf(atom),
                              componentNodeOf(atom.getVoiceStackSpread()))
{
    mHoldsNodes = true;
    for (core::EngineObjectNode* held : {static_cast<core::EngineObjectNode*>(mGlide),
                                         static_cast<core::EngineObjectNode*>(mHelper),
                                         static_cast<core::EngineObjectNode*>(mSpread)}) {
        holdNode(held);
    }
}

PolyphonicNoteVoiceNode::PolyphonicNoteVoiceNode(core::EngineObjectInterface* object,
                                                 core::DecimalValueAtomNode* glide,
                                                 core::EngineSharedMemoryHelperNode* helper,
                                                 core::ComponentNode* spread)
    : PolyphonicVoiceAtomNode(object), mGlide(glide), mHelper(helper), mSpread(spread)
{
    // The glide pointer is cast so that both list entries have one type. The helper is handled
    // apart because it is not a ComponentNode here.
    for (core::ComponentNode* held : {static_cast<core::ComponentNode*>(mGlide), mSpread}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
    if (mHelper != nullptr) {
        // The helper runs nothing of its own; this node only writes through its slot.
        mHelper->setOwner(this);
    }
}

PolyphonicNoteVoiceNode::~PolyphonicNoteVoiceNode()
{
    // Nodes passed in by a caller stay the caller's. A node dropped through
    // FORGET_HELD_NODE_MESSAGE has a null pointer by now, so it is not deleted a second time.
    if (mHoldsNodes) {
        deleteHeldNode(mSpread);
        deleteHeldNode(mHelper);
        deleteHeldNode(mGlide);
    }
}

void* PolyphonicNoteVoiceNode::getSlotAddress() const noexcept
{
    return mHelper != nullptr ? mHelper->getSlotAddress() : nullptr;
}

void PolyphonicNoteVoiceNode::initialize()
{
    PolyphonicVoiceAtomNode::initialize();
    if (mGlide != nullptr) {
        mGlide->initialize();
    }
    if (mSpread != nullptr) {
        mSpread->initialize();
    }
}

void PolyphonicNoteVoiceNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // The list index is passed as the voice number, so a lone expander gets the notes as voice 0,
    // whatever its own voice count is.
    const core::ProcessorList& processors = getProcessors();
    for (std::uint32_t voice = 0; voice < processors.size(); ++voice) {
        connectVoiceInport(index, voice, outport);
    }
    if (mSpread == nullptr) {
        return;
    }
    // Runs on each connect, whatever the inport, and links row 10 of voice v to inport 0 of the
    // source's voice v. Voices for which the expander has no outport are skipped.
    for (std::uint32_t voice = 0; voice < getVoiceCount(); ++voice) {
        if (const engine::Outport* position = getVoiceOutport(STACK_POSITION_ROW, voice)) {
            mSpread->connectVoiceInport(0, voice, position);
        }
    }
}

void PolyphonicNoteVoiceNode::attachProcessor(engine::Processor* processor)
{
    auto* voices = dynamic_cast<PolyphonicNoteVoiceProcessor*>(processor);
    if (voices == nullptr) {
        return;
    }
    // The link must exist before the first block: without it the processor has no voice table, no
    // glide time and no slot. The default settings, one requested voice and no alternation,
    // already count as true mono and so wake the device.
    voices->setNode(this);
    if (voices->isTrueMono()) {
        requestWakeUp();
    }
}

void PolyphonicNoteVoiceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != FORGET_HELD_NODE_MESSAGE) {
        PolyphonicVoiceAtomNode::handleMessage(messageId, arguments);
        return;
    }
    // A forget message without a leading int32 is dropped here and does not go on to the base
    // class.
    if (!core::hasFirstArgument(arguments, engine::Arguments::INT32)) {
        return;
    }
    // The object's own delete record follows in the same batch and deletes its node.
    switch (arguments->getInt32(0)) {
    case GLIDE_TIME:
        // The node is let go while the pointer is still valid, then the pointer is cleared. From
        // the next block the processor finds no glide node and falls back to its shortest glide,
        // which means no glide.
        letGoOfHeldNode(mGlide);
        mGlide = nullptr;
        break;
    case VOICE_STACK_SPREAD:
        letGoOfHeldNode(mSpread);
        mSpread = nullptr;
        break;
    default: break;
    }
}

} // namespace kst::common_atoms
