/*
 * Merges a track's passing note events with the events its parameter nodes write, the latter
 * delayed by a settable number of samples. In a block, the parameter nodes fill a collector; its
 * events are sorted, stamped with an absolute sample position and put in a ring; those now due
 * leave the ring and are woven between the input's events in the output. Collecting has to precede
 * passing on, and the elapsed-sample count moves on last, because positions are measured against
 * the current block's start. Edits to the parameter list just set a dirty flag, and the list of
 * functions to run is rebuilt at the next collection.
 */
#include "engine/track/MidiParameterContainerNode.h"

#include "engine/track/MidiParameterContainer.h"

#include "engine/control/MidiParameterAtomNode.h"
#include "engine/notes/NoteDestinationNodes.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <limits>

namespace kst::core {

namespace {

using engine::NoteEvent;
using NoteBuffer = engine::EventBuffer<NoteEvent>;

// The ring's counters run on without being reduced; the mask picks the slot, so count 16385 lands
// in slot 1. As 2^32 is a multiple of a power-of-two slot count, the slots also stay in sequence
// when a 32-bit counter wraps.
constexpr std::uint32_t RING_MASK = MidiParameterContainerNode::RING_SLOTS - 1;
static_assert((MidiParameterContainerNode::RING_SLOTS & RING_MASK) == 0, "the ring's slots are a power of two");

// Gives null for no outport, no buffer, or a buffer whose elements differ in size from a
// NoteEvent; the size is compared before the cast to the typed buffer. Callers treat null as an
// input without events.
const NoteBuffer* noteEventsOf(const engine::Outport* outport) noexcept
{
    const auto* buffer = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer()) : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(NoteEvent) ? static_cast<const NoteBuffer*>(buffer)
                                                                               : nullptr;
}

} // namespace

MidiParameterContainerNode::MidiParameterContainerNode(EngineObjectInterface* object)
    : ComponentNode(object), mCollector(std::make_unique<NoteBuffer>(EVENT_CAPACITY)),
      mOutput(std::make_unique<NoteBuffer>(EVENT_CAPACITY)), mRing(allocateUnclearedSlots<PendingEvent>(RING_SLOTS))
{
    // Clearing a vector keeps its capacity, so with at most PARAMETER_ROOM nodes admitted,
    // rebuilding the run list during a block does not allocate.
    mParameters.reserve(PARAMETER_ROOM);
    mRunList.reserve(PARAMETER_ROOM);
}

engine::Outport* MidiParameterContainerNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

void MidiParameterContainerNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    mInput = outport;
    if (const NoteBuffer* input = noteEventsOf(outport)) {
        // Summed in 32 bits, because two 16-bit capacities can exceed 65535, then capped at what a
        // buffer can hold. An input with room for 256 events asks for 320.
        const std::uint32_t room = std::uint32_t{input->getCapacity()} + EVENT_CAPACITY;
        output().reserve(static_cast<std::uint16_t>(std::min<std::uint32_t>(room, engine::EventBufferBase::MAX_CAPACITY)));
    }
}

NoteBuffer& MidiParameterContainerNode::collected() noexcept
{
    return *mCollector.getEvents<NoteEvent>();
}

NoteBuffer& MidiParameterContainerNode::output() noexcept
{
    return *mOutput.getEvents<NoteEvent>();
}

const NoteBuffer& MidiParameterContainerNode::getOutput() const noexcept
{
    return *mOutput.getEvents<NoteEvent>();
}

// The ring's counters and the elapsed samples go back to zero together, since stored positions
// mean nothing against another origin. The delay and the drop and refusal counts are kept. Nodes
// are appended at the list's current end, so a model entry without a node leaves no gap.
void MidiParameterContainerNode::refresh()
{
    ComponentNode::refresh();
    collected().clear();
    output().clear();
    mWritten = 0;
    mRead = 0;
    mElapsed = 0;
    clearChildNodes(MidiParameterContainer::PARAMETERS_CHILD_LIST);
    auto* container =
        getObject() != nullptr ? dynamic_cast<MidiParameterContainerBase*>(&getObject()->getModelObject()) : nullptr;
    if (container == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < container->getParametersCount(); ++index) {
        if (EngineObjectNode* node = EngineObject::nodeOf(container->getParametersItem(index))) {
            addChildNode(MidiParameterContainer::PARAMETERS_CHILD_LIST, node, mParameters.size());
        }
    }
}

void MidiParameterContainerNode::initialize()
{
    ComponentNode::initialize();
    for (std::size_t index = 0; index < mParameters.size(); ++index) {
        mParameters.at(index)->initialize();
    }
}

// Just marks the run list as stale; the function itself is read from the node at the next
// collection.
void MidiParameterContainerNode::updateProcessFunc(engine::Processable*)
{
    mDirty = true;
}

void MidiParameterContainerNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    auto* parameter = dynamic_cast<MidiParameterAtomNode*>(child);
    if (childList != MidiParameterContainer::PARAMETERS_CHILD_LIST || parameter == nullptr ||
        indexOf(child, 0) < mParameters.size()) {
        BASE_ASSERT(false, "Only MIDI parameter nodes join the container's list, once each");
        return;
    }
    // Refused before anything is attached, so a refused node gets neither this collector as target
    // nor this container as owner.
    if (mParameters.size() == PARAMETER_ROOM) {
        ++mRefusedParameters;
        return;
    }
    // A list that refused a node no longer lines up with the model's: an index past its end appends.
    mParameters.insert(parameter, std::min(index, mParameters.size()));
    parameter->setMidiTarget(&mCollector);
    parameter->setOwner(this);
    mDirty = true;
}

void MidiParameterContainerNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // The index is a hint: if another node stands there, the list is searched for the child
    // itself. An unknown child or another child list yields the list's size, and the call changes
    // nothing.
    const std::size_t at = childList == MidiParameterContainer::PARAMETERS_CHILD_LIST ? indexOf(child, index)
                                                                                       : mParameters.size();
    if (at == mParameters.size()) {
        return;
    }
    MidiParameterAtomNode* parameter = mParameters.at(at);
    mParameters.removeAt(at);
    parameter->setMidiTarget(nullptr);
    parameter->setOwner(nullptr);
    // The run list still holds the removed node's function; the flag has it rebuilt before the
    // next run, which would otherwise call into a node that has left.
    mDirty = true;
}

void MidiParameterContainerNode::clearChildNodes(std::uint32_t childList)
{
    if (childList != MidiParameterContainer::PARAMETERS_CHILD_LIST) {
        return;
    }
    for (std::size_t index = 0; index < mParameters.size(); ++index) {
        mParameters.at(index)->setMidiTarget(nullptr);
        mParameters.at(index)->setOwner(nullptr);
    }
    mParameters.clear();
    mDirty = true;
}

std::size_t MidiParameterContainerNode::indexOf(const EngineObjectNode* child, std::size_t hint) const noexcept
{
    if (hint < mParameters.size() && mParameters.at(hint) == child) {
        return hint;
    }
    std::size_t index = 0;
    while (index < mParameters.size() && mParameters.at(index) != child) {
        ++index;
    }
    return index;
}

void MidiParameterContainerNode::processBlock(const engine::Context& context) noexcept
{
    collectParameterEvents(context);
    passEvents(context);
}

void MidiParameterContainerNode::collectParameterEvents(const engine::Context& context) noexcept
{
    collected().clear();
    if (mDirty) {
        rebuildRunList();
    }
    for (const engine::ProcessableAndProcessFunc& entry : mRunList) {
        entry(&context);
    }
}

// Whether a node is disabled is read here and not while running, so a change takes effect at the
// next rebuild.
void MidiParameterContainerNode::rebuildRunList() noexcept
{
    mDirty = false;
    mRunList.clear();
    for (std::size_t index = 0; index < mParameters.size(); ++index) {
        MidiParameterAtomNode* parameter = mParameters.at(index);
        if (!parameter->isDisabled() && !parameter->getProcessFunc().isNull()) {
            mRunList.push_back(parameter->getProcessFunc());
        }
    }
}

// Queuing comes before merging so that an event with no delay can leave in the block that made it.
// The collector is not emptied here: a second call without a new collection would queue the same
// events again.
void MidiParameterContainerNode::passEvents(const engine::Context& context) noexcept
{
    const auto blockFrames = static_cast<std::int32_t>(context.blockFrames);
    queueCollected();
    output().clear();
    mergeInputWithDue(blockFrames);
    mElapsed += blockFrames;
}

void MidiParameterContainerNode::queueCollected() noexcept
{
    const NoteBuffer& events = collected();
    const std::uint32_t count = std::min<std::uint32_t>(events.getCount(), EVENT_CAPACITY);
    // Sorting keys of time and place, not the records: equal times keep their order, each record moves once.
    for (std::uint32_t index = 0; index < count; ++index) {
        // The time fills the bits above the low 16 and the index the low 16, also for a negative
        // time. Time 512 at index 3 gives 33554435, and masking with 0xFFFF returns 3.
        mSortKeys[index] = std::int64_t{events[index].time} * 65536 + index;
    }
    std::sort(mSortKeys.begin(), mSortKeys.begin() + count);
    for (std::uint32_t place = 0; place < count; ++place) {
        // The unsigned difference stays right after the counters wrap.
        if (mWritten - mRead == RING_SLOTS) {
            // Overwriting would lose events already promised, and their order: the newest go instead.
            mDroppedParameterEvents += count - place;
            break;
        }
        const NoteEvent& event = events[static_cast<std::uint32_t>(mSortKeys[place] & 0xFFFF)];
        // Times carry 8 fractional bits; the shift keeps whole samples, so time 700 is stored as
        // sample 2 of the block.
        mRing[mWritten & RING_MASK] = {mElapsed + (event.time >> 8), event};
        ++mWritten;
    }
}

void MidiParameterContainerNode::mergeInputWithDue(std::int32_t blockFrames) noexcept
{
    const NoteBuffer* input = noteEventsOf(mInput);
    const std::uint32_t inputCount = input != nullptr ? input->getCount() : 0;
    std::uint32_t next = 0;
    bool inputInOrder = true;
    const auto emitInputUpTo = [&](std::int64_t time) {
        for (; next < inputCount && (*input)[next].time <= time; ++next) {
            inputInOrder = inputInOrder && (next == 0 || (*input)[next - 1].time <= (*input)[next].time);
            emit((*input)[next]);
        }
    };
    // Both the input and the due events come in time order; merged, a note passing through goes before a
    // parameter event of the same time.
    while (mRead != mWritten) {
        const PendingEvent& pending = mRing[mRead & RING_MASK];
        const std::int64_t offset = pending.position - mElapsed;
        // Due means offset plus delay falls before the block's end. With 64-frame blocks and a
        // delay of 100, an event made at sample 10 of the first block waits (10 >= -36); one block
        // later its offset is -54, and it leaves at sample 46, 100 samples after it was made.
        // Stopping at the first event not due relies on the ring's time order.
        if (offset >= std::int64_t{blockFrames} - mDelay) {
            break;
        }
        // Counts the input events still to come as well, so parameter events do not take the
        // places these need.
        if (std::uint32_t{output().getCount()} + (inputCount - next) >= output().getCapacity()) {
            // More due than the output holds (a delay shortened a long way): the rest leave in the next block.
            break;
        }
        NoteEvent event = pending.event;
        // A delay shortened since the event was made would place it before the block: it leaves at its start.
        event.time = static_cast<std::int32_t>(std::max<std::int64_t>(mDelay + offset, 0) << 8);
        emitInputUpTo(event.time);
        emit(event);
        ++mRead;
    }
    // Writes what is left of the input, also when the loop stopped early or nothing was pending.
    emitInputUpTo(std::numeric_limits<std::int64_t>::max());
    // The merge keeps time order just when the input has it; an input event earlier than its
    // predecessor makes the whole output be sorted afterwards.
    if (!inputInOrder) {
        sortNotesByTime(output());
    }
}

void MidiParameterContainerNode::emit(const NoteEvent& event) noexcept
{
    if (!output().add(event)) {
        ++mDroppedOutputEvents;
    }
}

} // namespace kst::core
