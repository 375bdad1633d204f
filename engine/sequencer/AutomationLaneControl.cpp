/*
 * Turns clip and arrangement events into launch, stop and locate records for the sequencers of one
 * automation lane's chain. beginLaneBlock empties the chain's record buffers, so it has to run
 * before the two handlers add theirs for the same block. The absolute sequencer is shared: it
 * plays either the arrangement's points or a launcher clip's automation, while the additive and
 * multiplicative ones play only clip content. The chain's active flags carry over from block to
 * block; a launch sets one and a stop clears it.
 */
#include "engine/sequencer/AutomationLaneControl.h"

#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TimeSignature.h"

#include <new>
#include <typeinfo>

namespace kst::core {

namespace {

using engine::BeatTime;
using engine::ClipEvent;

// Each number is both the sequencer's index in the chain and the index into LIST_OF_LANE: ADDITIVE
// is sequencer 1 and reads child list 2.
constexpr std::uint32_t ABSOLUTE = 0;
constexpr std::uint32_t ADDITIVE = 1;
constexpr std::uint32_t MULTIPLICATIVE = 2;
/// The content's child lists of absolute, additive and multiplicative automation.
constexpr std::uint32_t LIST_OF_LANE[3] = {1, 2, 3};

/// What a chain's value kind gives it to play: three sequencers, one, or (an unknown kind) nothing.
enum class Layers { NONE, ABSOLUTE_ONLY, MODULATABLE };

// Decides by value kind first, then by lane count. Kind 1 with three lanes is MODULATABLE, but
// with two it is NONE rather than ABSOLUTE_ONLY; kind 4 needs just one lane, and kind 6 gets NONE
// whatever its count.
Layers layersOf(const AutomationLaneSequencerChainBase& chain) noexcept
{
    const auto code = static_cast<std::int32_t>(chain.getValueKind());
    if (code >= 0 && code <= 2) {
        return chain.getLaneCount() == 3 ? Layers::MODULATABLE : Layers::NONE;
    }
    return code <= 5 && chain.getLaneCount() >= 1 ? Layers::ABSOLUTE_ONLY : Layers::NONE;
}

/// The node of the arrangement's points that the chain plays; null for none.
engine::Processable* arrangementOf(const AutomationLaneSequencerChainBase& chain) noexcept
{
    // The cast is unchecked, so the chain's automation state must be an
    // AutomationEventTimelineNode or null; null stays null through both conversions.
    return static_cast<AutomationEventTimelineNode*>(chain.getAutomationState());
}

/// The first automation of the content's list for the lane's value; null when it has none or lacks the list.
ClipAutomationTimelineNode* entryOf(const ClipContentTimelineNode* content, std::uint32_t sequencer,
                                    const AutomationLaneNode& lane) noexcept
{
    // The list count is tested per sequencer: content with two child lists can have absolute
    // automation (list 1) but yields null for additive (list 2).
    const EngineObjectNode* value = lane.getValueNode();
    const std::uint32_t list = LIST_OF_LANE[sequencer];
    if (content == nullptr || value == nullptr || content->getChildListCount() <= list) {
        return nullptr;
    }
    for (EngineObjectNode* node : content->getChildList(list)) {
        // The class is final: comparing the type is the cast, without the search of a dynamic cast.
        if (node != nullptr && typeid(*node) == typeid(ClipAutomationTimelineNode)) {
            auto* automation = static_cast<ClipAutomationTimelineNode*>(node);
            if (automation->getValueAtomNode() == value) {
                return automation;
            }
        }
    }
    return nullptr;
}

// What the records of one event have in common; kind and target are passed separately. It is
// filled by position, so swapping the two neighbouring beat times would still compile. A null
// auxiliary stands for the default time signature, and a non-null one must stay valid until write
// has copied it.
struct Send {
    std::int32_t time;
    BeatTime beatTime;
    BeatTime startPosition;
    bool isArrangement;
    const engine::TimeSignature* auxiliary;
};

void write(AutomationLaneSequencerChainBase& chain, std::uint32_t sequencer, std::uint32_t kind,
           engine::Processable* target, const Send& send) noexcept
{
    const engine::EventOutport* input = chain.getClipEventOutport(sequencer);
    engine::EventBuffer<ClipEvent>* events = input != nullptr ? input->getEvents<ClipEvent>() : nullptr;
    if (events == nullptr) {
        return;
    }
    void* record = events->appendRecord();
    if (record == nullptr) {
        return;   // full: dropped and counted
    }
    // Written field by field where it lies: a record built aside and copied costs the block more than the rest.
    auto* event = ::new (record) ClipEvent;
    // The placement new asks for no zeroing, so a field added to ClipEvent needs a value here or
    // an initializer of its own.
    event->time = send.time;
    event->beatTime = send.beatTime;
    event->startPosition = send.startPosition;
    event->crossfadeLength = BeatTime();
    event->fadeOffset = BeatTime();
    event->fadeLength = BeatTime();
    event->target = target;
    event->auxiliary = send.auxiliary != nullptr ? *send.auxiliary : ClipEvent::getDefaultAuxiliary();
    event->kind = kind;
    event->value = 0;
    event->reservedFlag = false;
    event->isArrangement = send.isArrangement;
    event->isCrossfade = false;
}

void start(AutomationLaneSequencerChainBase& chain, std::uint32_t sequencer, engine::Processable* target,
           const Send& send) noexcept
{
    // The record is a LAUNCH_CLIP whatever event led to it, including START_ARRANGEMENT and
    // CLIP_START_REACHED.
    write(chain, sequencer, ClipEvent::LAUNCH_CLIP, target, send);
    chain.setSequencerActive(sequencer, true);
}

/// A stop to the sequencer when it is owed one.
void stopIfActive(AutomationLaneSequencerChainBase& chain, std::uint32_t sequencer, const Send& send) noexcept
{
    // The flag keeps a repeated stop from sending a second record.
    if (chain.isSequencerActive(sequencer)) {
        write(chain, sequencer, ClipEvent::STOP_CLIP, nullptr, send);
        chain.setSequencerActive(sequencer, false);
    }
}

// Points into the content instead of copying. Arrangement playback gets null, even when content is
// given, and so the default signature.
const engine::TimeSignature* signatureOf(const ClipContentTimelineNode* content, bool isArrangement) noexcept
{
    return content != nullptr && !isArrangement ? &content->getTimeSignature() : nullptr;
}

} // namespace

// Launches at time 0 whatever should be playing but has not been started, such as automation that
// appeared in the content while its clip was running.
void beginLaneBlock(const AutomationLanesProcessor& processor, const engine::Context& context,
                    const AutomationLaneNode& lane, AutomationLaneSequencerChainBase& chain) noexcept
{
    const bool restart = chain.isRestartPending();
    // Clearing comes before the early returns below, so that a chain with nothing to play does not
    // keep the last block's records either.
    for (std::uint32_t sequencer = 0; sequencer < chain.getLaneCount(); ++sequencer) {
        if (const engine::EventOutport* input = chain.getClipEventOutport(sequencer)) {
            if (engine::EventBufferBase* events = input->getBuffer()) {
                events->clear();
            }
        }
    }
    const Layers layers = layersOf(chain);
    if (layers == Layers::NONE) {
        return;
    }
    const BeatTime first = context.beatPositions[0];
    const bool arrangement = processor.isArrangementPlaying();
    // In the arrangement the start position is the transport's own beat, so first serves as both
    // beat times. Clip launches below pass the position within the clip instead.
    if (restart && arrangement) {
        if (engine::Processable* points = arrangementOf(chain)) {
            start(chain, ABSOLUTE, points, {0, first, first, true, nullptr});
        }
    }
    const ClipContentTimelineNode* content = processor.getCurrentContent();
    // Lists 1 to 3 hold automation, so fewer than two lists means there is none to find.
    if (content == nullptr || content->getChildListCount() < 2) {
        return;
    }
    const BeatTime position = processor.getClipPosition();
    ClipAutomationTimelineNode* absolute = entryOf(content, ABSOLUTE, lane);
    // While the arrangement plays, this sequencer belongs to its points. The active flag prevents
    // a relaunch in every block.
    if (absolute != nullptr && !arrangement && !chain.isSequencerActive(ABSOLUTE)) {
        start(chain, ABSOLUTE, absolute, {0, first, position, false, signatureOf(content, false)});
    }
    if (layers != Layers::MODULATABLE) {
        return;
    }
    // Unlike the absolute automation, these two are taken from the content in arrangement playback
    // as well; only the time signature then falls back to the default.
    for (const std::uint32_t sequencer : {ADDITIVE, MULTIPLICATIVE}) {
        ClipAutomationTimelineNode* entry = entryOf(content, sequencer, lane);
        if (entry != nullptr && !chain.isSequencerActive(sequencer)) {
            start(chain, sequencer, entry, {0, first, position, arrangement, signatureOf(content, arrangement)});
        }
    }
}

void handleLaneClipEvent(const AutomationLaneNode& lane, AutomationLaneSequencerChainBase& chain, std::int32_t time,
                         BeatTime beatTime, const ClipContentTimelineNode* content, BeatTime startPosition,
                         std::uint32_t kind, bool isArrangement) noexcept
{
    // An arrangement clip starts at its LAUNCH_CLIP. For a launcher clip that event does nothing
    // here, and the start waits for CLIP_START_REACHED.
    const bool isStart = (kind == ClipEvent::LAUNCH_CLIP && isArrangement) ||
                         (kind == ClipEvent::CLIP_START_REACHED && !isArrangement);
    if (!isStart && kind != ClipEvent::STOP_CLIP) {
        return;
    }
    const Layers layers = layersOf(chain);
    if (layers == Layers::NONE) {
        return;
    }
    const Send send{time, beatTime, startPosition, isArrangement, signatureOf(content, isArrangement)};
    if (isStart) {
        if (content == nullptr || content->getChildListCount() < 2) {
            return;
        }
        // A start always restarts: the flags are not asked first.
        if (!isArrangement) {
            // Each sequencer is launched only if the content has an entry for the lane's value;
            // one without an entry gets no record and keeps its flag.
            if (ClipAutomationTimelineNode* absolute = entryOf(content, ABSOLUTE, lane)) {
                start(chain, ABSOLUTE, absolute, send);
            }
        }
        if (layers == Layers::MODULATABLE) {
            for (const std::uint32_t sequencer : {ADDITIVE, MULTIPLICATIVE}) {
                if (ClipAutomationTimelineNode* entry = entryOf(content, sequencer, lane)) {
                    start(chain, sequencer, entry, send);
                }
            }
        }
        return;
    }
    // The arrangement's stop leaves the absolute sequencer, which plays the arrangement, alone.
    if (!isArrangement) {
        stopIfActive(chain, ABSOLUTE, send);
    }
    if (layers == Layers::MODULATABLE) {
        stopIfActive(chain, ADDITIVE, send);
        stopIfActive(chain, MULTIPLICATIVE, send);
    }
}

// Touches only the absolute sequencer. Starting and locating need the chain's arrangement points;
// a stop does not, so it still goes out when they are gone.
void handleLaneArrangementEvent(AutomationLaneSequencerChainBase& chain, std::int32_t time, BeatTime beatTime,
                                BeatTime startPosition, std::uint32_t kind) noexcept
{
    if (layersOf(chain) == Layers::NONE) {
        return;
    }
    engine::Processable* points = arrangementOf(chain);
    switch (kind) {
    case ClipEvent::START_ARRANGEMENT:
        if (points != nullptr) {
            // Sent without asking the flag, so a second START_ARRANGEMENT launches again from its
            // own start position.
            start(chain, ABSOLUTE, points, {time, beatTime, startPosition, true, nullptr});
        }
        break;
    case ClipEvent::STOP_ARRANGEMENT: stopIfActive(chain, ABSOLUTE, {time, beatTime, BeatTime(), true, nullptr}); break;
    case ClipEvent::LOCATE_ARRANGEMENT:
        // A one-shot: the sequencer answers with the value at the new position and plays on as it did.
        if (points != nullptr) {
            // Goes through write rather than start, which leaves the active flag as it was: a
            // stopped sequencer does not become one that is owed a stop.
            write(chain, ABSOLUTE, ClipEvent::LOCATE_ARRANGEMENT, points, {time, beatTime, startPosition, true, nullptr});
        }
        break;
    default: break;
    }
}

} // namespace kst::core
