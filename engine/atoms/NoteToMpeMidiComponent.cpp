/*
 * Runs the note-to-MPE node block by block. Connecting an inport stores the source and chooses the
 * process function again, so the node processes just while notes are connected. Each block empties
 * the output, reads the switch and then either copies the notes or hands them to the converter,
 * with two flags carrying the switch's history between blocks.
 */
#include "engine/atoms/NoteToMpeMidiComponent.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

namespace kst::common_atoms {

namespace {

using NoteEventBuffer = engine::EventBuffer<engine::NoteEvent>;

// Gives null for a missing outport, a missing buffer or records of another size. The callers cast
// the records to their event type on the strength of this check.
const engine::EventBufferBase* eventsOf(const engine::Outport* outport, std::size_t recordSize) noexcept
{
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer())
                                            : nullptr;
    return events != nullptr && events->getElementSize() == recordSize ? events : nullptr;
}

} // namespace

core::EngineObjectNode* NoteToMpeMidiComponent::instantiateNode()
{
    return new NoteToMpeMidiComponentNode(this);
}

NoteToMpeMidiComponentNode::NoteToMpeMidiComponentNode(core::EngineObjectInterface* object)
    : ComponentNode(object), mOutport(std::make_unique<NoteEventBuffer>(OUTPUT_CAPACITY))
{
}

std::uint32_t NoteToMpeMidiComponentNode::getInportKind(std::uint32_t index) const
{
    switch (index) {
    case NOTES_INPORT: return NOTE_CODE;
    case MPE_INPORT: return BOOL_VALUES_CODE;
    case BEND_RANGE_INPORT: return INT_VALUES_CODE;
    default: return GENERIC_SIGNAL_KIND;
    }
}

std::uint32_t NoteToMpeMidiComponentNode::getOutportKind(std::uint32_t index) const
{
    return index == 0 ? NOTE_CODE : GENERIC_SIGNAL_KIND;
}

engine::Outport* NoteToMpeMidiComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : nullptr;
}

void NoteToMpeMidiComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index >= INPORTS) {
        return;
    }
    mInputs[index] = outport;
    // Must follow the assignment, because chooseProcessFunc looks at the stored notes input.
    updateProcessFunc(nullptr);
}

engine::ProcessableAndProcessFunc NoteToMpeMidiComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mInputs[NOTES_INPORT] != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &NoteToMpeMidiComponentNode::process)
               : engine::ProcessableAndProcessFunc();
}

const NoteEventBuffer& NoteToMpeMidiComponentNode::getNotes() const noexcept
{
    return *static_cast<const NoteEventBuffer*>(mOutport.getBuffer());
}

void NoteToMpeMidiComponentNode::process(const engine::Context* context)
{
    auto& output = *static_cast<NoteEventBuffer*>(mOutport.getBuffer());
    // Cleared before the early return below, so a block without a notes buffer does not repeat the
    // last block's events.
    output.clear();
    const auto* notes = static_cast<const NoteEventBuffer*>(eventsOf(mInputs[NOTES_INPORT], sizeof(engine::NoteEvent)));
    if (notes == nullptr) {
        return;
    }
    const engine::EventBufferBase* switches = eventsOf(mInputs[MPE_INPORT], sizeof(engine::BoolEvent));
    // The first record decides for the whole block: values 1 then 0 in one block count as on. A
    // switch without records counts as off.
    const bool on = switches != nullptr && switches->getCount() > 0 &&
                    static_cast<const engine::BoolEvent*>(switches->getRecord(0))->value != 0;
    if (!on) {
        if (mMpeOn) {
            // The releases go in ahead of this block's notes, which are copied behind them.
            mConverter.releaseMemberChannels(output);
            mMpeOn = false;
        }
        for (std::uint32_t index = 0; index < notes->getCount(); ++index) {
            core::NoteToMpeMidiConverter::appendGrowing(output, (*notes)[index]);
        }
        return;
    }
    mMpeOn = true;
    // Runs once per node: with the switch going on, off and on again, only the first on block
    // calls unconfigure.
    if (!mMpeActive) {
        mMpeActive = true;
        mConverter.unconfigure();
    }
    const engine::EventBufferBase* ranges = eventsOf(mInputs[BEND_RANGE_INPORT], sizeof(engine::IntEvent));
    // Without a record no new range is set; with several, the first one counts for the block.
    if (ranges != nullptr && ranges->getCount() > 0) {
        mConverter.setBendRange(static_cast<const engine::IntEvent*>(ranges->getRecord(0))->value);
    }
    mConverter.convert(*notes, static_cast<std::int32_t>(context->blockFrames), output);
}

} // namespace kst::common_atoms
