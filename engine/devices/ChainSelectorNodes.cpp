/*
 * Chooses which nested chain of a device is heard or fed notes, and reports changes of that choice
 * to the selector's object. The base class holds the settings, the effective index and the
 * selection history. A subclass's block runs the index atom first, then runSelectionPass, which
 * changes the selection and calls the hooks indexEventHandled and routeNoteEvent; after that it
 * runs its chains and reports the index. State kept by chain position has to stay aligned with the
 * chain list, which is the work of chainInserted, chainRemoved and chainsCleared.
 */
#include "engine/devices/ChainSelectorNodes.h"

#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NoteOutputMerge.h"
#include "engine/devices/ParallelChainPass.h"

#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace kst::core {

namespace {

// Drops the atom's node from the copy kept as settings, so that mIndexedValueAtomNode stays the
// one pointer through which this node holds and deletes it.
ChainSelectorNodeParts settingsOf(ChainSelectorNodeParts parts) noexcept
{
    parts.indexedValueAtom = nullptr;
    return parts;
}

// Status bytes with the channel bits at zero, to be compared with what statusOf leaves: 0xB3, a
// controller change on channel index 3, becomes 0xB0.
constexpr std::int32_t CONTROL_CHANGE = 0xB0;
constexpr std::int32_t PROGRAM_CHANGE_STATUS = 0xC0;

// A wrapped message packs its status in the lowest byte and its two data bytes above it. 0x7F40B0
// reads as status 0xB0, first data 64 and second data 127; InstrumentSelectorNode::activateChain
// builds messages in the same layout.
std::int32_t statusOf(const engine::NoteEvent& event) noexcept
{
    return event.midiMessage & 0xF0;
}
std::int32_t firstDataOf(const engine::NoteEvent& event) noexcept
{
    return (event.midiMessage >> 8) & 0x7F;
}
std::int32_t secondDataOf(const engine::NoteEvent& event) noexcept
{
    return (event.midiMessage >> 16) & 0x7F;
}
/// A note-on with a key a note can have: a key from outside beyond 0..127 selects nothing.
bool isNoteOnWithKey(const engine::NoteEvent& event) noexcept
{
    return event.eventType == engine::NoteEvent::NOTE_ON && event.key >= 0 && event.key < 128;
}

// Asks for the event type first, because the status is read from midiMessage, which is decoded
// here for wrapped events alone.
bool isWrapped(const engine::NoteEvent& event, std::int32_t status) noexcept
{
    return event.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT && statusOf(event) == status;
}

} // namespace

// Takes the index atom's node over: the hold here is matched by deleteHeldNode in the destructor.
// The node may be null; then there is no index outport and runSelectionPass has nothing to work
// from.
ChainSelectorNode::ChainSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts)
    : MultiNestedDeviceChainContainerNode(object), mIndexedValueAtomNode(parts.indexedValueAtom),
      mSettings(settingsOf(parts)), mRandom(static_cast<std::mt19937::result_type>(std::rand()))
{
    // Every chain the list can hold: selecting and the voice-stealing fill never grow it on the audio thread.
    mSelectionHistory.reserve(ROOM);
    if (mIndexedValueAtomNode != nullptr) {
        hold(mIndexedValueAtomNode);
        // Only a node with an outport of its own is asked for it: others end the process when asked.
        const auto* atom = dynamic_cast<const ComponentNode*>(mIndexedValueAtomNode);
        if (atom != nullptr && atom->getNumOutports() != 0) {
            mIndexOutport = mIndexedValueAtomNode->getOutport(0);
        }
    }
}

ChainSelectorNode::~ChainSelectorNode()
{
    deleteHeldNode(mIndexedValueAtomNode);
}

// Takes a setting or an index request from the selector's object. A message whose first argument
// is absent or of another type changes nothing, and ids not listed go to the base class. A new
// mode, channel, controller or base key leaves the current chain selected; it counts from the next
// event that is examined.
void ChainSelectorNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case ChainSelector::MODE_MESSAGE:
    case ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE:
    case ChainSelector::CHANNEL_MESSAGE:
    case ChainSelector::CC_MESSAGE:
    case ChainSelector::BASE_KEY_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::INT32)) {
            return;
        }
        const std::int32_t value = arguments->getInt32(0);
        switch (messageId) {
        case ChainSelector::MODE_MESSAGE:
            mSettings.mode = value;
            break;
        case ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE:
            requestEffectiveIndex(value);
            break;
        case ChainSelector::CHANNEL_MESSAGE:
            mSettings.channel = value;
            break;
        case ChainSelector::CC_MESSAGE:
            mSettings.cc = value;
            break;
        default:
            mSettings.baseKey = value;
        }
        return;
    }
    case ChainSelector::ALL_CHANNELS_MESSAGE:
    case ChainSelector::MIDI_LEARN_MESSAGE:
    case ChainSelector::MANUAL_OVERRIDE_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            return;
        }
        const bool value = arguments->getBool(0);
        bool& setting = messageId == ChainSelector::ALL_CHANNELS_MESSAGE ? mSettings.allChannels
                        : messageId == ChainSelector::MIDI_LEARN_MESSAGE  ? mSettings.midiLearn
                                                                          : mSettings.manualOverride;
        setting = value;
        return;
    }
    default:
        MultiNestedDeviceChainContainerNode::handleMessage(messageId, arguments);
    }
}

// Brings a request into the range of the chain list: with 4 chains, 9 becomes 3 and −2 becomes 0,
// while an empty list gives −1. The empty case has to be split off first, since a clamp with an
// upper bound of −1 below its lower bound of 0 is undefined. The index is set without adopt, so
// the selection history keeps its order.
void ChainSelectorNode::requestEffectiveIndex(std::int32_t requested)
{
    const auto chains = static_cast<std::int64_t>(getListZero().size());
    const auto index =
        chains == 0 ? -1 : static_cast<std::int32_t>(std::clamp<std::int64_t>(requested, 0, chains - 1));
    if (index == mSettings.effectiveIndex) {
        return;
    }
    mSettings.effectiveIndex = index;
    // The send stands first in the condition so that it is tried even when an earlier report is
    // still due. A report already due stays due, and the next one sends the index once more.
    mEffectiveIndexChanged = !send(ChainSelector::EFFECTIVE_INDEX_MESSAGE, index) || mEffectiveIndexChanged;
}

// Tells the caller whether the message needs another try. Without an object there is nobody to
// tell, which counts as done; no room for the arguments, or a message that the manager did not
// take, gives false.
bool ChainSelectorNode::send(std::uint32_t messageId, std::int32_t value) const noexcept
{
    if (getObject() == nullptr) {
        return true;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return false;
    }
    arguments->addInt32(value);
    return NodeManager::sendMessageToComponent(getObject(), messageId, arguments);
}

// Ends learning after one matching event. The caller has already stored the learned key or
// controller; this adds the event's channel, reduced to 0..15, and passes the learned values to
// the object before the message that learning is done. A learnedMessage of 0 means that the
// channel is all there was to learn, as for program changes.
void ChainSelectorNode::finishLearning(const engine::NoteEvent& event, std::uint32_t learnedMessage,
                                       std::int32_t learned) noexcept
{
    mSettings.midiLearn = false;
    mSettings.channel = event.channel & 0xF;
    send(ChainSelector::CHANNEL_MESSAGE, mSettings.channel);
    if (learnedMessage != 0) {
        send(learnedMessage, learned);
    }
    if (getObject() != nullptr) {
        NodeManager::sendMessageToComponent(getObject(), ChainSelector::MIDI_LEARN_DONE_MESSAGE, nullptr);
    }
}

// Settles the index once the chains built with the node are in place. Until mInitialized is set,
// chainInserted leaves the index alone; otherwise the first chain inserted would select itself and
// a stored index of 3 would be lost before the fourth chain arrived.
void ChainSelectorNode::initialize()
{
    MultiNestedDeviceChainContainerNode::initialize();
    mInitialized = true;
    const std::int32_t count = chainCount();
    if (count == 0) {
        mSettings.effectiveIndex = -1;
        mEffectiveIndexChanged = true;
        return;
    }
    // An index already in range passes through adopt without a report or a history entry. A stored
    // 7 with 3 chains becomes 2, which is marked for reporting.
    adopt(std::clamp(mSettings.effectiveIndex, 0, count - 1));
}

// An empty history makes every chain count as never selected, so that stealing in selectFreeChain
// starts afresh.
void ChainSelectorNode::start()
{
    MultiNestedDeviceChainContainerNode::start();
    mSelectionHistory.clear();
}

engine::ProcessableAndProcessFunc ChainSelectorNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &ChainSelectorNode::process);
}

void ChainSelectorNode::process(const engine::Context* context)
{
    runIndexAtom(context);
}

// Has to come before runSelectionPass in a block, because that pass reads the index events from
// the atom's outport. An atom with a null process function is left out.
void ChainSelectorNode::runIndexAtom(const engine::Context* context)
{
    if (mIndexedValueAtomNode == nullptr) {
        return;
    }
    const engine::ProcessableAndProcessFunc& atom = mIndexedValueAtomNode->getProcessFunc();
    if (!atom.isNull()) {
        atom(context);
    }
}

// Subclasses add this to their own reasons for staying awake, so that an atom with work left is
// still run when no chain is. A missing atom, or one that is not a ComponentNode, gives no reason.
bool ChainSelectorNode::indexAtomKeepsAwake() const noexcept
{
    const auto* atom = dynamic_cast<const ComponentNode*>(mIndexedValueAtomNode);
    return atom != nullptr && atom->keepsParentAwake();
}

// Makes index effective, marks it for reporting and moves it to the front of the history, which
// runs from the most to the least recently selected: [0, 2, 1] becomes [2, 0, 1] for index 2.
// Taking the old entry out first keeps each chain in the list once, and so the list within its
// reserved room. Choosing the current index again changes neither the history nor the report.
void ChainSelectorNode::adopt(std::int32_t index) noexcept
{
    if (index == mSettings.effectiveIndex) {
        return;
    }
    mSettings.effectiveIndex = index;
    mEffectiveIndexChanged = true;
    // No chain gets no history entry: −1 cast to 16 bits would become 65535.
    if (index < 0) {
        return;
    }
    const auto entry = static_cast<std::uint16_t>(index);
    mSelectionHistory.erase(std::remove(mSelectionHistory.begin(), mSelectionHistory.end(), entry),
                            mSelectionHistory.end());
    mSelectionHistory.insert(mSelectionHistory.begin(), entry);
}

// Accepts whatever number a key, controller, program or atom gives and holds it to the last chain:
// program 100 with 8 chains selects chain 7. With no chains the index is −1, and a report is due
// even if it was −1 before.
void ChainSelectorNode::selectChain(std::int32_t index) noexcept
{
    const std::int32_t count = chainCount();
    if (count == 0) {
        mSettings.effectiveIndex = -1;
        mEffectiveIndexChanged = true;
        return;
    }
    adopt(std::clamp(index, 0, count - 1));
}

// Takes the first chain from start onwards, wrapping round, whose note output holds no notes. A
// position without a chain node counts as free too.
void ChainSelectorNode::selectFreeChain(std::int32_t start) noexcept
{
    const std::int32_t count = chainCount();
    if (count == 0) {
        selectChain(-1);
        return;
    }
    // Wraps any start into 0..count−1. With 4 chains and the last one selected, FREE_ROBIN passes
    // 4 and step 0 gives chain 0. The sum is 64 bits wide so that it cannot overflow, and adding
    // count before the last remainder lifts a negative one: −1 becomes 3.
    const auto at = [&](std::int32_t step) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(start) + step) % count + count) % count;
    };
    for (std::int32_t step = 0; step < count; ++step) {
        const NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(at(step)));
        if (chain == nullptr || !chain->getDeviceChainNode().getNoteOutputMute().hasHeldNotes()) {
            selectChain(at(step));
            return;
        }
    }
    // Every chain sounds: the one least recently selected is stolen, chains never selected first.
    for (std::int32_t step = 0;
         step < count && mSelectionHistory.size() < static_cast<std::size_t>(count); ++step) {
        // Chains absent from the history are added at its old end, where the steal below takes its
        // chain. With 3 chains, a history of [2, 0] and start 0, chain 1 is appended, and it is
        // stolen as the last entry; adopt then leaves [1, 2, 0].
        const auto entry = static_cast<std::uint16_t>(at(step));
        if (std::find(mSelectionHistory.begin(), mSelectionHistory.end(), entry) == mSelectionHistory.end()) {
            mSelectionHistory.push_back(entry);
        }
    }
    selectChain(mSelectionHistory.back());
}

// While learning, every channel passes, since the channel is one of the things being learned;
// finishLearning then stores the channel of the event that matched.
bool ChainSelectorNode::passesChannelFilter(const engine::NoteEvent& event) const noexcept
{
    return mSettings.midiLearn || mSettings.allChannels || (event.channel & 0xF) == mSettings.channel;
}

// Gives the chain a key selects, counted from the base key: with base key 36, key 38 gives 2 and
// key 35 the largest value, which fails each caller's comparison with the chain count. The
// difference is taken in 64 bits, as the base key is any number that a message brought.
std::int64_t ChainSelectorNode::keyOffset(std::int32_t key) const noexcept
{
    // Below the base key comes out as no chain, as an unsigned comparison would have it.
    const std::int64_t offset = static_cast<std::int64_t>(key) - mSettings.baseKey;
    return offset < 0 ? std::numeric_limits<std::int64_t>::max() : offset;
}

// Tells, without changing anything, whether an event has served as a selection and is to be kept
// from the chains. runSelectionPass asks after handling all events of the same time, so learning
// may have ended by then: a key just learned has offset 0, and a learned controller and channel
// match themselves. Its conditions have to follow those of handleSelectionEvent, or a switch would
// also sound as a note.
bool ChainSelectorNode::isSelectionEvent(const engine::NoteEvent& event) const noexcept
{
    if (!passesChannelFilter(event)) {
        return false;
    }
    switch (mSettings.mode) {
    case KEYS:
        return isNoteOnWithKey(event) && keyOffset(event.getKey()) < chainCount();
    case CC:
        return isWrapped(event, CONTROL_CHANGE) && (mSettings.midiLearn || firstDataOf(event) == mSettings.cc);
    case PROGRAM_CHANGE:
        return isWrapped(event, PROGRAM_CHANGE_STATUS);
    default:
        return false;
    }
}

// Applies an event that selects before notes are routed. True means that the event was used up as
// a switch and is not routed; the free modes return false because the note that made them choose
// has yet to be played. Under manual override a matching switch is still used up but leaves the
// selection as it is.
bool ChainSelectorNode::handleSelectionEvent(const engine::NoteEvent& event) noexcept
{
    const bool noteOn = event.eventType == engine::NoteEvent::NOTE_ON;
    switch (mSettings.mode) {
    case FREE_ROBIN:
        // Starting behind the current chain moves on round the list even when earlier chains are
        // free again; FREE_VOICE below starts at 0 and so prefers the lowest free chain.
        if (noteOn && !mSettings.manualOverride) {
            selectFreeChain(mSettings.effectiveIndex + 1);
        }
        return false;
    case FREE_VOICE:
        if (noteOn && !mSettings.manualOverride) {
            selectFreeChain(0);
        }
        return false;
    case KEYS: {
        if (!isNoteOnWithKey(event) || !passesChannelFilter(event)) {
            return false;
        }
        const std::int32_t key = event.getKey();
        // The base key is set before the offset is taken, so the learned key gives offset 0 and
        // selects the first chain straight away.
        if (mSettings.midiLearn) {
            mSettings.baseKey = key;
            finishLearning(event, ChainSelector::BASE_KEY_MESSAGE, key);
        }
        const std::int64_t offset = keyOffset(key);
        if (offset >= chainCount()) {
            return false;
        }
        if (!mSettings.manualOverride) {
            selectChain(static_cast<std::int32_t>(offset));
        }
        return true;
    }
    case CC: {
        if (!isWrapped(event, CONTROL_CHANGE) || !passesChannelFilter(event)) {
            return false;
        }
        const std::int32_t controller = firstDataOf(event);
        // A learned controller goes on to select with its current value. Without learning, other
        // controllers return false and are routed to the chains.
        if (mSettings.midiLearn) {
            mSettings.cc = controller;
            finishLearning(event, ChainSelector::CC_MESSAGE, controller);
        } else if (controller != mSettings.cc) {
            return false;
        }
        if (!mSettings.manualOverride) {
            const std::int32_t count = chainCount();
            if (count == 0) {
                selectChain(-1);
            } else {
                // Divides the controller's 128 values evenly among the chains. With 4 chains a
                // step is 32, so value 64 selects chain 2 and 127 chain 3. With 3 chains a step is
                // 42 and 127 gives 3, which selectChain holds to chain 2. Above 64 chains the step
                // is 1 and the value is the index.
                const std::int32_t step = std::max(128 / std::min(count, 127), 1);
                selectChain(secondDataOf(event) / step);
            }
        }
        return true;
    }
    case PROGRAM_CHANGE:
        if (!isWrapped(event, PROGRAM_CHANGE_STATUS) || !passesChannelFilter(event)) {
            return false;
        }
        // Program changes have no number to learn, as the program itself names the chain; 0 as the
        // message id leaves the channel as the one value reported.
        if (mSettings.midiLearn) {
            finishLearning(event, 0, 0);
        }
        if (!mSettings.manualOverride) {
            selectChain(firstDataOf(event));
        }
        return true;
    default:
        return false;
    }
}

// Picks the chain for the next note. runSelectionPass calls this after the note-on was routed, so
// the present note still goes to the chain selected before it. The free modes are absent because
// they choose ahead of routing, in handleSelectionEvent.
void ChainSelectorNode::handleNoteOnSelection(const engine::NoteEvent& event) noexcept
{
    if (mSettings.manualOverride || event.eventType != engine::NoteEvent::NOTE_ON) {
        return;
    }
    const std::int32_t mode = mSettings.mode;
    if (mode != ROUND_ROBIN && mode != RANDOM && mode != RANDOM_OTHER) {
        return;
    }
    const std::int32_t count = chainCount();
    if (count == 0) {
        selectChain(-1);
        return;
    }
    // From −1 this gives chain 0, and from the last chain it wraps: (3 + 1) % 4 is 0.
    if (mode == ROUND_ROBIN) {
        selectChain((mSettings.effectiveIndex + 1) % count);
        return;
    }
    // A single chain has no other to change to, and the draw among the others below would get the
    // empty range 0..−1.
    if (count == 1) {
        selectChain(0);
        return;
    }
    const std::int32_t current = mSettings.effectiveIndex;
    if (mode == RANDOM || current < 0) {
        // With nothing selected there is no chain to avoid: every chain is drawn alike.
        selectChain(std::uniform_int_distribution<std::int32_t>(0, count - 1)(mRandom));
        return;
    }
    // Draws among the count − 1 other chains with equal chance by stepping over the current one:
    // with 4 chains and chain 1 current, the draws 0, 1 and 2 become chains 0, 2 and 3.
    std::int32_t drawn = std::uniform_int_distribution<std::int32_t>(0, count - 2)(mRandom);
    if (drawn >= current) {
        ++drawn;
    }
    selectChain(drawn);
}

const engine::EventBuffer<engine::NoteEvent>* ChainSelectorNode::noteEvents() const noexcept
{
    return presentNoteEvents(getNoteInput());
}

// Leads a block's index events and notes through selection and routing. Everything here hangs on
// the index events: in a block without one, nothing is selected and no note is routed. Subclasses
// set what their hooks read, such as mInputSilent or mInputPresent, before they call it.
void ChainSelectorNode::runSelectionPass(const engine::EventBuffer<engine::NoteEvent>* notes)
{
    const auto* indexEvents =
        mIndexOutport != nullptr ? static_cast<const engine::EventBuffer<engine::IntEvent>*>(mIndexOutport->findBuffer())
                                 : nullptr;
    if (indexEvents == nullptr || indexEvents->getCount() == 0) {
        return;
    }
    const std::uint32_t noteCount = notes != nullptr ? notes->getCount() : 0;
    std::uint32_t next = 0;
    // Notes up to end: a key switch, controller or program change selects before the notes of its time are routed,
    // so that a chord played with its key switch goes to the chain the switch selects.
    const auto handleNotes = [&](std::uint32_t end) {
        while (next < end) {
            const std::int32_t mode = mSettings.mode;
            // These modes need no look ahead, so events go one by one: a free mode selects first,
            // the note is routed, and the round-robin and random modes then choose for the note to
            // come.
            if (mode != KEYS && mode != CC && mode != PROGRAM_CHANGE) {
                const engine::NoteEvent& event = (*notes)[next++];
                if (!handleSelectionEvent(event)) {
                    routeNoteEvent(event);
                }
                handleNoteOnSelection(event);
                continue;
            }
            std::uint32_t batchEnd = next + 1;
            while (batchEnd < end && (*notes)[batchEnd].time == (*notes)[next].time) {
                ++batchEnd;
            }
            // The first pass lets all events of one time select, the second routes what is left.
            // With a chord note 60 listed before its key switch 36, the switch is handled before
            // 60 is routed, and 36 itself is held back by isSelectionEvent. The result of the
            // first pass is not needed for that reason.
            for (std::uint32_t at = next; at < batchEnd; ++at) {
                handleSelectionEvent((*notes)[at]);
            }
            for (; next < batchEnd; ++next) {
                if (!isSelectionEvent((*notes)[next])) {
                    routeNoteEvent((*notes)[next]);
                }
            }
        }
    };
    for (std::uint32_t index = 0; index < indexEvents->getCount(); ++index) {
        const engine::IntEvent& event = (*indexEvents)[index];
        const std::int32_t before = mSettings.effectiveIndex;
        // The atom's value chooses the chain in MANUAL mode alone. The hook is called in the other
        // modes as well, so that a subclass can wake the current chain; before lets it see whether
        // the selection moved.
        if (mSettings.mode == MANUAL) {
            selectChain(event.value);
        }
        indexEventHandled(event.time, before);
        std::uint32_t end = next;
        while (end < noteCount && (*notes)[end].time <= event.time) {
            ++end;
        }
        handleNotes(end);
    }
    // Notes later than the last index event.
    handleNotes(noteCount);
}

void ChainSelectorNode::indexEventHandled(std::int32_t, std::int32_t) {}

// Left empty for the effect selector, which does not route: its process gives the block's notes to
// each running chain that has a dedicated input.
void ChainSelectorNode::routeNoteEvent(const engine::NoteEvent&) noexcept {}

// True when the chain took the event. Callers record a note or pedal as held on that answer, so
// one that a chain refused leaves no trace. An index out of range is allowed and gives false,
// which spares callers a check on −1.
bool ChainSelectorNode::giveToChain(std::int32_t index, const engine::NoteEvent& event) noexcept
{
    if (index < 0 || index >= chainCount()) {
        return false;
    }
    NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index));
    // A chain that reads no dedicated input would never hear the note: it is left out of routing.
    return chain != nullptr && chain->getSettings().hasDedicatedNoteInput && chain->addInputEvent(event);
}

void ChainSelectorNode::startChains(const std::vector<std::int32_t>& indices)
{
    for (const std::int32_t index : indices) {
        if (NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index))) {
            chain->start();
        }
    }
}

// Starts a chain that is not yet running and returns it; null means that nothing was started,
// because the index names no chain or the chain already runs. Callers can thus do first-block work
// exactly when a chain starts. Refusing duplicates keeps a chain from being processed twice in a
// block.
NestedDeviceChainNode* ChainSelectorNode::startRunningChain(std::vector<std::int32_t>& running,
                                                            std::int32_t index) noexcept
{
    if (index < 0 || index >= static_cast<std::int32_t>(getChainCount()) ||
        std::find(running.begin(), running.end(), index) != running.end()) {
        return nullptr;
    }
    NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index));
    if (chain == nullptr) {
        return nullptr;
    }
    running.push_back(index);
    // Events left from the chain's last running block would otherwise be played again. Since this
    // empties the input, a chain has to be started before an event is given to it.
    chain->getDedicatedNoteInput().getBuffer()->clear();
    chain->start();
    return chain;
}

void ChainSelectorNode::stopChains(const std::vector<std::int32_t>& indices)
{
    for (const std::int32_t index : indices) {
        if (NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index))) {
            chain->stop();
        }
    }
}

// Keeps indices on the same chains after an insertion: [0, 2] with a chain inserted at 1 becomes
// [0, 3]. The new chain is not added to the list.
void ChainSelectorNode::chainIndicesInserted(std::vector<std::int32_t>& indices, std::size_t index) noexcept
{
    for (std::int32_t& entry : indices) {
        if (entry >= static_cast<std::int32_t>(index)) {
            ++entry;
        }
    }
}

// The counterpart for a removal: [0, 1, 3] without chain 1 becomes [0, 2]. The removed index has
// to go before the shift, or the chain that moves into its place could not be told from it.
void ChainSelectorNode::chainIndicesRemoved(std::vector<std::int32_t>& indices, std::size_t index) noexcept
{
    const auto removed = static_cast<std::int32_t>(index);
    indices.erase(std::remove(indices.begin(), indices.end(), removed), indices.end());
    for (std::int32_t& entry : indices) {
        if (entry > removed) {
            --entry;
        }
    }
}

// Has the process function chosen again after chains were taken away. If the node is disabled
// after the first choice, it is enabled and the choice is made once more in that state.
void ChainSelectorNode::rechooseEnabled()
{
    engine::Processable::updateProcessFunc(nullptr);
    if (isDisabled()) {
        setDisabled(false);
        engine::Processable::updateProcessFunc(nullptr);
    }
}

// Called at the end of a block, so that several changes within it give one message with the final
// index. If the message cannot be sent, the flag stays set and a later block tries again.
void ChainSelectorNode::reportEffectiveIndex() noexcept
{
    if (!mEffectiveIndexChanged) {
        return;
    }
    mEffectiveIndexChanged = !send(ChainSelector::EFFECTIVE_INDEX_MESSAGE, mSettings.effectiveIndex);
}

// Keeps the selection on the same chain. The history is shifted first: with chain 2 selected and
// an insertion at 0, its entry becomes 3, and selecting 3 then finds that entry and not one of
// another chain.
void ChainSelectorNode::chainInserted(std::size_t index)
{
    const auto at = static_cast<std::uint16_t>(index);
    for (std::uint16_t& entry : mSelectionHistory) {
        if (entry >= at) {
            ++entry;
        }
    }
    if (!mInitialized) {
        return;
    }
    const std::int32_t count = chainCount();
    // The first chain of a list, or one that arrives while nothing is selected, leads to chain 0
    // being selected.
    if (count == 1 || mSettings.effectiveIndex < 0) {
        selectChain(0);
    } else if (mSettings.effectiveIndex >= static_cast<std::int32_t>(index)) {
        selectChain(mSettings.effectiveIndex + 1);
    }
}

// The removed chain leaves the history, and later entries move down with their chains.
void ChainSelectorNode::chainRemoved(std::size_t index)
{
    const auto at = static_cast<std::uint16_t>(index);
    mSelectionHistory.erase(std::remove(mSelectionHistory.begin(), mSelectionHistory.end(), at),
                            mSelectionHistory.end());
    for (std::uint16_t& entry : mSelectionHistory) {
        if (entry > at) {
            --entry;
        }
    }
    const std::int32_t count = chainCount();
    if (count == 0) {
        selectChain(-1);
        return;
    }
    const std::int32_t current = mSettings.effectiveIndex;
    // A selection behind the removed chain follows its chain: 3 becomes 2 when chain 1 goes. If
    // the selected chain itself goes, its successor takes over under the same number, and no
    // report is needed; if it was the last of 3, index 2 is held to 1.
    const std::int32_t next = current > static_cast<std::int32_t>(index) ? current - 1 : current;
    const std::int32_t clamped = std::clamp(next, 0, count - 1);
    if (clamped != current) {
        selectChain(clamped);
    }
}

void ChainSelectorNode::chainsCleared()
{
    mSelectionHistory.clear();
    // Told at once: no later block may come to report the −1, and the selector would go on naming a chain it lost.
    // Without room for the message it stays due, for a block that does come.
    if (mSettings.effectiveIndex != -1) {
        mSettings.effectiveIndex = -1;
        mEffectiveIndexChanged = !send(ChainSelector::EFFECTIVE_INDEX_MESSAGE, -1) || mEffectiveIndexChanged;
    }
}

// The effect selector.

std::vector<float> EffectSelectorNode::makeFadeRamp(double sampleRate)
{
    // Builds a rising half cosine from 0 to 1 with at least one sample. A ramp of 4 samples would
    // hold 0, 0.146, 0.5 and 0.854, the last of which is then replaced by 1.
    const auto length = std::max<std::int32_t>(static_cast<std::int32_t>(sampleRate * FADE_MILLISECONDS / 1000.0), 1);
    std::vector<float> ramp(static_cast<std::size_t>(length));
    const auto pi = static_cast<float>(M_PI);
    const auto halfPi = static_cast<float>(M_PI / 2);
    for (std::int32_t index = 0; index < length; ++index) {
        const float phase = static_cast<float>(index) * pi / static_cast<float>(length);
        ramp[static_cast<std::size_t>(index)] = (1.0f + std::sin(phase - halfPi)) / 2.0f;
    }
    // The curve stops one step short of 1. fadeSteps rests on the last sample when a fade-in is
    // done, and reads it mirrored at the end of a fade-out, so an exact 1 here gives exact full
    // gain and exact silence.
    ramp.back() = 1.0f;
    return ramp;
}

namespace {

double engineSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    const double rate = engine != nullptr ? engine->getContext().sampleRate : 0.0;
    // Before the engine knows its rate the ramp is that of the lowest rate the engine runs at.
    return rate >= 44100.0 ? rate : 44100.0;
}

} // namespace

EffectSelectorNode::EffectSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts)
    : ChainSelectorNode(object, parts), mFadeRamp(makeFadeRamp(engineSampleRate()))
{
    // Room for every chain up front, so that inserting a fade or activating a chain does not grow
    // these lists later.
    mChainFades.reserve(ROOM);
    mActiveChains.reserve(ROOM);
}

// Two channels, because fadeSteps writes a pair of gains for each frame.
EffectSelectorNode::ChainInput::ChainInput(std::uint32_t frames) : engine::AudioOutport(frames, 2) {}

// An input belongs to this node in one of three places: in a chain's fade, handed over but not yet
// used, or released but not yet collected.
EffectSelectorNode::~EffectSelectorNode()
{
    for (const ChainFade& fade : mChainFades) {
        delete fade.inputOutport;
    }
    delete mHandedInput;
    PerChildStorage::deleteChain(mReleasedInputs);
}

// With no engine the size is 0. chainInserted and process check an input's buffer for null before
// relying on it.
std::uint32_t EffectSelectorNode::engineBlockFrames() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    const std::int32_t frames = engine != nullptr ? engine->getInternalBlockSize() : 0;
    return frames > 0 ? static_cast<std::uint32_t>(frames) : 0;
}

// Makes a chain's input ahead of the edit that inserts the chain. takeChildStorage then parks it
// in mHandedInput, and chainInserted uses it instead of allocating one itself.
PerChildStorage* EffectSelectorNode::makeChildStorage(std::uint32_t childList)
{
    return childList == LIST ? new ChainInput(engineBlockFrames()) : nullptr;
}

// An input handed over earlier that no insertion used moves to the released list, so it is neither
// lost nor deleted at this point.
void EffectSelectorNode::takeChildStorage(std::uint32_t, PerChildStorage* storage) noexcept
{
    if (mHandedInput != nullptr) {
        mReleasedInputs = PerChildStorage::link(mHandedInput, mReleasedInputs);
    }
    mHandedInput = static_cast<ChainInput*>(storage);
}

// Gives the caller every input this node no longer needs, an unused one included, as one linked
// list. Both members are emptied, so the destructor does not delete them again.
PerChildStorage* EffectSelectorNode::releaseChildStorage(std::uint32_t) noexcept
{
    if (mHandedInput != nullptr) {
        mReleasedInputs = PerChildStorage::link(std::exchange(mHandedInput, nullptr), mReleasedInputs);
    }
    return std::exchange(mReleasedInputs, nullptr);
}

// The audio inport is held back because each chain reads its own faded copy, connected in
// chainInserted.
bool EffectSelectorNode::forwardsInportToChains(std::uint32_t inport) const
{
    return inport != AUDIO_PORT;
}

void EffectSelectorNode::start()
{
    ChainSelectorNode::start();
    startChains(mActiveChains);
}

// Mirrors start: the running chains stop before the node itself does.
void EffectSelectorNode::stop()
{
    stopChains(mActiveChains);
    ChainSelectorNode::stop();
}

engine::ProcessableAndProcessFunc EffectSelectorNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &EffectSelectorNode::process);
}

void EffectSelectorNode::activateChain(std::int32_t index) noexcept
{
    startRunningChain(mActiveChains, index);
}

// Wakes the selected chain and notes where in the block the crossfade begins. Silent input needs
// no fade points, as there is nothing to click. mInputSilent has to be up to date when the
// selection pass runs.
void EffectSelectorNode::indexEventHandled(std::int32_t time, std::int32_t before)
{
    const std::int32_t selected = getEffectiveIndex();
    activateChain(selected);
    if (mInputSilent || selected == before) {
        return;
    }
    // The carried value's time gives a negative frame: no fade point.
    const std::int32_t frame = time >> 8;
    // Event times carry 8 bits below the frame, so time 25600 is frame 100. A chain chosen again
    // loses its pending fade-out and keeps the first fade-in point of the block; −1 stands for no
    // point.
    if (selected >= 0) {
        ChainFade& fade = mChainFades[static_cast<std::size_t>(selected)];
        fade.fadeOutFrame = -1;
        if (fade.fadeInFrame == -1) {
            fade.fadeInFrame = frame;
        }
    }
    if (before >= 0 && static_cast<std::size_t>(before) < mChainFades.size()) {
        mChainFades[static_cast<std::size_t>(before)].fadeOutFrame = frame;
    }
}

// Writes gains, not audio, for the frames from..to, and leaves the ramp position for the next
// call, so a fade runs on across blocks. Fading out reads the ramp mirrored, 1 − ramp[last −
// position], which is within one step of the fade-in's gain at the same position; a fade can
// therefore turn round half way without a jump.
void EffectSelectorNode::fadeSteps(ChainFade& fade, bool in, std::uint32_t from, std::uint32_t to) noexcept
{
    float* samples = fade.inputOutport->getBuffer()->getSamples();
    const auto last = static_cast<std::int32_t>(mFadeRamp.size()) - 1;
    std::int32_t position = std::clamp(fade.rampPosition, 0, last);
    for (std::uint32_t frame = from; frame < to; ++frame) {
        float gain;
        if (in) {
            gain = mFadeRamp[static_cast<std::size_t>(position)];
            position = std::min(position + 1, last);
        } else {
            gain = 1.0f - mFadeRamp[static_cast<std::size_t>(last - position)];
            position = std::max(position - 1, 0);
        }
        samples[2 * frame] = gain;
        samples[2 * frame + 1] = gain;
    }
    fade.rampPosition = position;
}

// Fills the chain's input with gains and multiplies the device's input into it. False means that
// the chain is fully faded out and its input is all zeros.
bool EffectSelectorNode::computeFade(std::int32_t chain, const engine::AudioBuffer& input,
                                     std::uint32_t frames) noexcept
{
    ChainFade& fade = mChainFades[static_cast<std::size_t>(chain)];
    engine::AudioBuffer& gains = *fade.inputOutport->getBuffer();
    const auto last = static_cast<std::int32_t>(mFadeRamp.size()) - 1;
    // fadeSteps writes frame n at samples 2n and 2n + 1, which fits the buffer when its stride
    // equals its two channels.
    gains.setStride(gains.getChannelCount());
    const auto pointOf = [frames](std::int32_t frame) { return std::min(static_cast<std::uint32_t>(frame), frames); };
    // Up to its fade-in point the chain goes on fading out, or rests at 0. A point past the end is
    // held to it: with 64 frames and point 100 the whole block stays in the old direction. If a
    // chain was both chosen and left within the block, the fade-in wins, and the fade-out follows
    // in the next block, where the chain is no longer the selected one.
    if (fade.fadeInFrame >= 0) {
        fadeSteps(fade, false, 0, pointOf(fade.fadeInFrame));
        fadeSteps(fade, true, pointOf(fade.fadeInFrame), frames);
    } else if (fade.fadeOutFrame >= 0) {
        fadeSteps(fade, true, 0, pointOf(fade.fadeOutFrame));
        fadeSteps(fade, false, pointOf(fade.fadeOutFrame), frames);
    } else if (chain == getEffectiveIndex()) {
        // A finished fade-in needs no ramp, just a constant gain of 1.
        if (fade.rampPosition >= last) {
            gains.setConstant(1.0f);
        } else {
            fadeSteps(fade, true, 0, frames);
        }
    } else if (fade.rampPosition < 1) {
        gains.setConstant(0.0f);
        return false;
    } else {
        fadeSteps(fade, false, 0, frames);
    }
    gains.multiply(input, frames);
    return true;
}

// Crossfades by scaling what goes into each chain, so a chain that was left can still sound out
// its tail. All running chains are summed into the output.
void EffectSelectorNode::process(const engine::Context* context)
{
    runIndexAtom(context);
    auto* output = static_cast<engine::AudioOutport*>(getOutport(AUDIO_PORT))->getBuffer();
    const engine::Outport* inputPort = getAudioInput();
    const auto* input =
        inputPort != nullptr ? static_cast<const engine::AudioBuffer*>(inputPort->findBuffer()) : nullptr;
    if (input == nullptr) {
        input = engine::AudioOutport::getSilentOutport(2)->getBuffer();
    }
    std::uint32_t frames = context->blockFrames;
    if (output != nullptr) {
        output->setConstant(0.0f);
        frames = std::min(frames, static_cast<std::uint32_t>(output->getCapacity()));
    }
    // Without chains the input passes through unchanged. Learning goes past this exit, since the
    // selection pass is what catches the event to learn.
    if (getChainCount() == 0 && !getSettings().midiLearn) {
        if (output != nullptr) {
            output->add(*input, frames);
        }
        reportEffectiveIndex();
        return;
    }
    // Set before the selection pass, because indexEventHandled reads it to decide on fade points.
    mInputSilent = !carriesSignal(*input, frames);
    const engine::EventBuffer<engine::NoteEvent>* notes = noteEvents();
    // The selected chain may have been dropped while it was idle; signal at the input brings it
    // back.
    if (!mInputSilent) {
        activateChain(getEffectiveIndex());
    }
    runSelectionPass(notes);

    bool ran = false;
    // The slot moves on only when its chain stays in the list: erasing an entry puts the next one
    // into the same slot.
    for (std::size_t slot = 0; slot < mActiveChains.size();) {
        const std::int32_t index = mActiveChains[slot];
        NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index));
        ChainFade& fade = mChainFades[static_cast<std::size_t>(index)];
        if (fade.inputOutport->getBuffer() == nullptr || chain == nullptr) {
            ++slot;
            continue;
        }
        if (chain->getSettings().hasDedicatedNoteInput) {
            chain->getDedicatedNoteInput().getBuffer()->clear();
            for (std::uint32_t event = 0; notes != nullptr && event < notes->getCount(); ++event) {
                chain->addInputEvent((*notes)[event]);
            }
        }
        const bool audible = computeFade(index, *input, frames);
        chain->setChainState(audible && !mInputSilent, notes != nullptr);
        // Fade points hold for one block; computeFade has used them by now.
        fade.fadeInFrame = -1;
        fade.fadeOutFrame = -1;
        const engine::ProcessableAndProcessFunc& run = chain->getProcessFunc();
        // A null process function means that the chain has nothing to run in its present state. It
        // is stopped and leaves the list until activateChain starts it again.
        if (run.isNull()) {
            chain->stop();
            mActiveChains.erase(mActiveChains.begin() + static_cast<std::ptrdiff_t>(slot));
            continue;
        }
        run(context);
        if (output != nullptr) {
            if (const auto* chainOutput = static_cast<const engine::AudioBuffer*>(
                    chain->getOutport(NestedDeviceChainNode::AUDIO_PORT)->findBuffer())) {
                output->add(*chainOutput, frames);
            }
        }
        ran = true;
        ++slot;
    }
    // When no chain ran, the plain input is heard, as it is without chains.
    if (!ran && output != nullptr) {
        output->add(*input, frames);
    }
    setKeepsParentAwake(ran || !mInputSilent || indexAtomKeepsAwake());
    reportEffectiveIndex();
}

// The new fade goes in at the chain's own position and the running indices shift with it, so that
// mChainFades[i] goes on belonging to chain i.
void EffectSelectorNode::chainInserted(std::size_t index)
{
    ChainSelectorNode::chainInserted(index);
    ChainFade fade;
    // Without one handed over (a chain added while the node is built, or an edit outside the manager's records),
    // the input is made here.
    fade.inputOutport =
        mHandedInput != nullptr ? std::exchange(mHandedInput, nullptr) : new ChainInput(engineBlockFrames());
    const engine::AudioOutport* input =
        fade.inputOutport->getBuffer() != nullptr ? fade.inputOutport : engine::AudioOutport::getSilentOutport(2);
    mChainFades.insert(mChainFades.begin() + static_cast<std::ptrdiff_t>(index), fade);
    chainIndicesInserted(mActiveChains, index);
    // The chain reads its audio from its own faded input, or from silence when that has no buffer.
    // It stays stopped until activateChain starts it.
    if (NestedDeviceChainNode* chain = getChain(index)) {
        chain->connectInport(AUDIO_PORT, input);
        chain->stop();
    }
}

// The chain's input is linked into the released list, not deleted; releaseChildStorage hands it
// out later.
void EffectSelectorNode::chainRemoved(std::size_t index)
{
    ChainSelectorNode::chainRemoved(index);
    if (index < mChainFades.size()) {
        mReleasedInputs = PerChildStorage::link(mChainFades[index].inputOutport, mReleasedInputs);
        mChainFades.erase(mChainFades.begin() + static_cast<std::ptrdiff_t>(index));
    }
    chainIndicesRemoved(mActiveChains, index);
    rechooseEnabled();
}

void EffectSelectorNode::chainsCleared()
{
    ChainSelectorNode::chainsCleared();
    for (const ChainFade& fade : mChainFades) {
        mReleasedInputs = PerChildStorage::link(fade.inputOutport, mReleasedInputs);
    }
    mChainFades.clear();
    mActiveChains.clear();
    rechooseEnabled();
}

// The instrument and note-effect selectors.

namespace {

constexpr std::int32_t SUSTAIN_CONTROLLER = 64;
constexpr std::int32_t CHANNEL_MASK = 0xF;

bool isSustainPedal(const engine::NoteEvent& event) noexcept
{
    return isWrapped(event, CONTROL_CHANGE) && firstDataOf(event) == SUSTAIN_CONTROLLER;
}

// The pedal's switch point is the middle of the value range: 63 is up, 64 is down.
bool isPedalDown(const engine::NoteEvent& event) noexcept
{
    return secondDataOf(event) >= 64;
}

/// Note-offs and the per-note events: they follow the chain that holds their note.
bool followsHeldNote(std::int32_t kind) noexcept
{
    constexpr std::int32_t PER_NOTE_EVENT = 12;
    return (kind >= engine::NoteEvent::NOTE_OFF && kind <= engine::NoteEvent::PRESSURE_EXPRESSION) ||
           kind == engine::NoteEvent::NOTE_CHOKE || kind == PER_NOTE_EVENT;
}

/// The frames of a block that an output of the engine's block size holds.
std::uint32_t blockFramesFor(const engine::Context* context, const engine::AudioBuffer* output) noexcept
{
    return output != nullptr ? std::min(context->blockFrames, static_cast<std::uint32_t>(output->getCapacity()))
                             : context->blockFrames;
}

} // namespace

InstrumentSelectorNode::InstrumentSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts)
    : ChainSelectorNode(object, parts)
{
    mActiveChains.reserve(ROOM);
    mHeldNoteSets.reserve(ROOM);
}

InstrumentSelectorNode::~InstrumentSelectorNode() = default;

// No inport is passed on: notes reach a chain through its dedicated input by way of the routing,
// and its audio inport is connected to silence in chainInserted.
bool InstrumentSelectorNode::forwardsInportToChains(std::uint32_t) const
{
    return false;
}

void InstrumentSelectorNode::start()
{
    ChainSelectorNode::start();
    startChains(mActiveChains);
}

void InstrumentSelectorNode::stop()
{
    stopChains(mActiveChains);
    ChainSelectorNode::stop();
}

engine::ProcessableAndProcessFunc InstrumentSelectorNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &InstrumentSelectorNode::process);
}

// Starts a chain if it is idle and repeats the pedals that it was last told are down, since
// starting emptied its input. The events are written straight into that input, so the chain's
// channel filter and override, where −1 means none, are applied here. For channel index 2 without
// an override the message is 0x7F40B2: controller 64 with value 127.
void InstrumentSelectorNode::activateChain(std::int32_t time, std::int32_t index) noexcept
{
    NestedDeviceChainNode* chain = startRunningChain(mActiveChains, index);
    if (chain == nullptr) {
        return;
    }
    auto& input = *chain->getDedicatedNoteInput().getEvents<engine::NoteEvent>();
    const std::uint16_t sustain = mHeldNoteSets[static_cast<std::size_t>(index)].sustainMask;
    const NestedDeviceChainNodeParts& settings = chain->getSettings();
    if (sustain == 0 || !settings.hasDedicatedNoteInput) {
        return;
    }
    for (std::int32_t channel = 0; channel < 16; ++channel) {
        if ((sustain & (1u << channel)) == 0 ||
            (settings.filterNoteChannel != -1 && settings.filterNoteChannel != channel)) {
            continue;
        }
        const std::int32_t to =
            settings.overrideNoteChannel != -1 ? settings.overrideNoteChannel & CHANNEL_MASK : channel;
        const std::int32_t message = (CONTROL_CHANGE | to) | (SUSTAIN_CONTROLLER << 8) | (127 << 16);
        input.add(engine::NoteEvent(time, engine::NoteEvent::WRAPPED_MIDI_EVENT, to, 0, 0.0f, 0, message));
    }
}

// Wakes the selected chain from the block's start whenever there are notes or audio, even if the
// atom's event changed nothing.
void InstrumentSelectorNode::indexEventHandled(std::int32_t, std::int32_t)
{
    if (mInputPresent && getEffectiveIndex() >= 0) {
        activateChain(0, getEffectiveIndex());
    }
}

// Splits events three ways: pedals go to every running chain, events of a sounding note to the
// chains that hold it, and the rest to the selected chain.
void InstrumentSelectorNode::routeNoteEvent(const engine::NoteEvent& event) noexcept
{
    if (!isRoutableNote(event)) {
        return;
    }
    if (event.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT) {
        routeWrappedMidiEvent(event);
    } else if (followsHeldNote(event.eventType)) {
        routeToHoldingChains(event);
    } else {
        routeToSelectedChain(event);
    }
}

// A pedal concerns notes that may still sound in chains selected earlier, so all running ones get
// it. Each chain that took it keeps one bit per channel for activateChain: on channel index 3,
// pedal down turns mask 1 into 9, and pedal up turns it back into 1.
void InstrumentSelectorNode::routeWrappedMidiEvent(const engine::NoteEvent& event) noexcept
{
    if (!isSustainPedal(event)) {
        routeToSelectedChain(event);
        return;
    }
    const auto bit = static_cast<std::uint16_t>(1u << (event.midiMessage & CHANNEL_MASK));
    for (const std::int32_t index : mActiveChains) {
        if (giveToChain(index, event)) {
            std::uint16_t& mask = mHeldNoteSets[static_cast<std::size_t>(index)].sustainMask;
            mask = isPedalDown(event) ? static_cast<std::uint16_t>(mask | bit) : static_cast<std::uint16_t>(mask & ~bit);
        }
    }
}

// Looks through all chains, because the same key may have been struck again after the selection
// moved and then be held by more than one. The chain is activated before it gets the event, since
// starting clears its input. A note counts as held until the chain has taken its note-off.
void InstrumentSelectorNode::routeToHoldingChains(const engine::NoteEvent& event) noexcept
{
    const std::int32_t channel = event.channel & CHANNEL_MASK;
    for (std::size_t index = 0; index < mHeldNoteSets.size(); ++index) {
        HeldNoteSet& held = mHeldNoteSets[index];
        if (!held.isHeld(channel, event.key)) {
            continue;
        }
        const auto chain = static_cast<std::int32_t>(index);
        activateChain(event.time, chain);
        if (giveToChain(chain, event) && event.eventType == engine::NoteEvent::NOTE_OFF) {
            held.setHeld(channel, event.key, false);
        }
    }
}

// Records a note-on as held once the chain took it, so that its note-off finds this chain wherever
// the selection has gone by then.
void InstrumentSelectorNode::routeToSelectedChain(const engine::NoteEvent& event) noexcept
{
    const std::int32_t index = getEffectiveIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= mHeldNoteSets.size()) {
        return;
    }
    activateChain(event.time, index);
    if (giveToChain(index, event) && event.eventType == engine::NoteEvent::NOTE_ON) {
        mHeldNoteSets[static_cast<std::size_t>(index)].setHeld(event.channel & CHANNEL_MASK, event.key, true);
    }
}

void InstrumentSelectorNode::process(const engine::Context* context)
{
    runIndexAtom(context);
    engine::AudioBuffer* output = audioBufferOf(getOutport(AUDIO_PORT));
    const std::uint32_t frames = blockFramesFor(context, output);
    if (output != nullptr) {
        output->setConstant(0.0f);
    }
    if (getChainCount() == 0 && !getSettings().midiLearn) {
        // Nothing can run, so nothing keeps the device awake on this selector's account.
        setKeepsParentAwake(false);
        reportEffectiveIndex();
        return;
    }
    const bool audioActive = inputCarriesSignal(getAudioInput(), frames);
    const engine::EventBuffer<engine::NoteEvent>* notes = getChainCount() != 0 ? noteEvents() : nullptr;
    mInputPresent = audioActive || notes != nullptr;
    // Emptied before the selection pass, which fills these inputs; clearing later would lose the
    // routed notes. A chain started during the pass is cleared by startRunningChain.
    for (const std::int32_t index : mActiveChains) {
        if (NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(index))) {
            chain->getDedicatedNoteInput().getBuffer()->clear();
        }
    }
    runSelectionPass(notes);

    bool ran = false;
    for (std::size_t slot = 0; slot < mActiveChains.size();) {
        NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(mActiveChains[slot]));
        if (chain == nullptr) {
            ++slot;
            continue;
        }
        // Whether a chain has notes is judged by its own input and not by the block's, so a chain
        // that was routed nothing can fall idle.
        chain->setChainState(audioActive, chain->getDedicatedNoteInput().getBuffer()->getCount() != 0);
        const engine::ProcessableAndProcessFunc& run = chain->getProcessFunc();
        if (run.isNull()) {
            chain->stop();
            mActiveChains.erase(mActiveChains.begin() + static_cast<std::ptrdiff_t>(slot));
            continue;
        }
        run(context);
        if (output != nullptr) {
            addChainAudio(*output, *chain, frames);
        }
        ran = true;
        ++slot;
    }
    setKeepsParentAwake(ran || indexAtomKeepsAwake());
    reportEffectiveIndex();
}

// Held notes are kept by chain position, so an empty set goes in for the new chain. Its audio
// inport is connected to silence, and if it is already started it is stopped, to wait for
// activateChain.
void InstrumentSelectorNode::chainInserted(std::size_t index)
{
    ChainSelectorNode::chainInserted(index);
    chainIndicesInserted(mActiveChains, index);
    mHeldNoteSets.insert(mHeldNoteSets.begin() + static_cast<std::ptrdiff_t>(index), HeldNoteSet());
    if (NestedDeviceChainNode* chain = getChain(index)) {
        chain->connectInport(AUDIO_PORT, engine::AudioOutport::getSilentOutport(2));
        if (chain->isStarted()) {
            chain->stop();
        }
    }
}

void InstrumentSelectorNode::chainRemoved(std::size_t index)
{
    ChainSelectorNode::chainRemoved(index);
    chainIndicesRemoved(mActiveChains, index);
    if (index < mHeldNoteSets.size()) {
        mHeldNoteSets.erase(mHeldNoteSets.begin() + static_cast<std::ptrdiff_t>(index));
    }
    rechooseEnabled();
}

void InstrumentSelectorNode::chainsCleared()
{
    ChainSelectorNode::chainsCleared();
    mActiveChains.clear();
    mHeldNoteSets.clear();
    rechooseEnabled();
}

// One entry for each key names the chain that took its last note-on; −1 means none.
NoteEffectSelectorNode::NoteEffectSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts)
    : WithMergedNoteOutport(object, parts)
{
    mKeyChains.fill(-1);
}

NoteEffectSelectorNode::~NoteEffectSelectorNode() = default;

bool NoteEffectSelectorNode::forwardsInportToChains(std::uint32_t) const
{
    return false;
}

engine::ProcessableAndProcessFunc NoteEffectSelectorNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteEffectSelectorNode::process);
}

// All chains run in every block here, so nothing has to be activated before an event is given to a
// chain.
void NoteEffectSelectorNode::routeNoteEvent(const engine::NoteEvent& event) noexcept
{
    if (!isRoutableNote(event)) {
        return;
    }
    switch (event.eventType) {
    case engine::NoteEvent::WRAPPED_MIDI_EVENT: routeWrappedMidiEvent(event); return;
    case engine::NoteEvent::NOTE_OFF: routeNoteOff(event); return;
    default: routeToSelectedChain(event);
    }
}

// Keeps a pedal's down and up on one chain. If the pedal goes down on chain 0 and the selection
// then moves to chain 2, the release still goes to chain 0, which would otherwise sustain for
// good. A repeated pedal-down goes to the latched chain too; a release with nothing latched goes
// to the selected one.
void NoteEffectSelectorNode::routeWrappedMidiEvent(const engine::NoteEvent& event) noexcept
{
    if (!isSustainPedal(event)) {
        routeToSelectedChain(event);
        return;
    }
    if (isPedalDown(event)) {
        if (mSustainLatched) {
            giveToChain(mSustainChain, event);
            return;
        }
        mSustainLatched = true;
        mSustainChain = getEffectiveIndex();
        routeToSelectedChain(event);
        return;
    }
    if (mSustainLatched) {
        mSustainLatched = false;
        giveToChain(mSustainChain, event);
        return;
    }
    routeToSelectedChain(event);
}

// Sends the note-off to the chain that got the note-on, whatever is selected now, and forgets the
// key. A key without a recorded chain is dropped.
void NoteEffectSelectorNode::routeNoteOff(const engine::NoteEvent& event) noexcept
{
    std::int32_t& chain = mKeyChains[static_cast<std::size_t>(event.key)];
    if (chain < 0 || chain >= static_cast<std::int32_t>(getChainCount())) {
        return;
    }
    giveToChain(chain, event);
    chain = -1;
}

void NoteEffectSelectorNode::routeToSelectedChain(const engine::NoteEvent& event) noexcept
{
    const std::int32_t index = getEffectiveIndex();
    if (giveToChain(index, event) && event.eventType == engine::NoteEvent::NOTE_ON) {
        mKeyChains[static_cast<std::size_t>(event.key)] = index;
    }
}

// Runs every chain on the notes routed to it and merges what they put out. The audio output stays
// at zero, as no chain's audio is added.
void NoteEffectSelectorNode::process(const engine::Context* context)
{
    runIndexAtom(context);
    engine::AudioBuffer* output = audioBufferOf(getOutport(AUDIO_PORT));
    const std::uint32_t frames = blockFramesFor(context, output);
    if (output != nullptr) {
        output->setConstant(0.0f);
    }
    engine::EventBuffer<engine::NoteEvent>* merged = beginMergedNotes();
    // With no chains the notes pass through as they came, unless an event is still to be learned.
    if (getChainCount() == 0 && !getSettings().midiLearn) {
        if (merged != nullptr) {
            appendNoteEvents(noteEvents(), *merged);
        }
        setKeepsParentAwake(false);
        reportEffectiveIndex();
        return;
    }
    const bool audioActive = inputCarriesSignal(getAudioInput(), frames);
    const engine::EventBuffer<engine::NoteEvent>* notes = getChainCount() != 0 ? noteEvents() : nullptr;
    for (std::size_t index = 0; index < getChainCount(); ++index) {
        if (NestedDeviceChainNode* chain = getChain(index)) {
            chain->getDedicatedNoteInput().getBuffer()->clear();
        }
    }
    runSelectionPass(notes);

    NoteOutputMerge merge;
    bool ran = false;
    for (std::size_t index = 0; index < getChainCount(); ++index) {
        NestedDeviceChainNode* chain = getChain(index);
        if (chain == nullptr) {
            continue;
        }
        chain->setChainState(audioActive, chain->getDedicatedNoteInput().getBuffer()->getCount() != 0);
        // The call stands before ran in the condition; the other way round, the first chain that
        // ran would keep the later ones from running.
        ran = merge.runAndTake(*chain, context) || ran;
    }
    if (merged != nullptr) {
        merge.mergeInto(*merged, context->blockFrames);
    }
    setKeepsParentAwake(ran || indexAtomKeepsAwake());
    reportEffectiveIndex();
}

// Moves the recorded chain numbers with their chains, so that note-offs and the pedal's release
// still find the chain that got the start. Keys at −1 stay free.
void NoteEffectSelectorNode::chainInserted(std::size_t index)
{
    ChainSelectorNode::chainInserted(index);
    const auto at = static_cast<std::int32_t>(index);
    for (std::int32_t& entry : mKeyChains) {
        if (entry != -1 && entry >= at) {
            ++entry;
        }
    }
    if (mSustainLatched && mSustainChain >= at) {
        ++mSustainChain;
    }
}

// Keys held by the removed chain are forgotten, and routeNoteOff drops their note-offs, which
// would otherwise reach the chain that moved into its place.
void NoteEffectSelectorNode::chainRemoved(std::size_t index)
{
    ChainSelectorNode::chainRemoved(index);
    const auto removed = static_cast<std::int32_t>(index);
    for (std::int32_t& entry : mKeyChains) {
        if (entry == removed) {
            entry = -1;
        } else if (entry > removed) {
            --entry;
        }
    }
    // With the pedal's chain gone the latch is opened, and the coming release goes to the selected
    // chain.
    if (mSustainLatched && mSustainChain == removed) {
        mSustainLatched = false;
    } else if (mSustainLatched && mSustainChain > removed) {
        --mSustainChain;
    }
    rechooseEnabled();
}

void NoteEffectSelectorNode::chainsCleared()
{
    ChainSelectorNode::chainsCleared();
    mKeyChains.fill(-1);
    mSustainLatched = false;
    rechooseEnabled();
}

} // namespace kst::core
