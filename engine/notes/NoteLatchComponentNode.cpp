/*
 * Rewrites a note stream so that latched notes outlast their keys. Each block, processf clears its
 * own buffer, performs any due releases at time 0, then sends each note on or off through the
 * rules of the current mode, which write to that buffer through latch, unlatch and releaseAll.
 * Those three share one unordered list whose first mLatchedCount entries are the sounding notes.
 * Readers see a proxy outport, aimed at the own buffer while the node is engaged and otherwise at
 * the input, so a change to the enabled setting or the input has to be followed by pointProxy.
 */
#include "engine/notes/NoteLatchComponentNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NoteLatchComponent.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <memory>

namespace kst::core {

namespace {

using engine::NoteEvent;
using NoteEventBuffer = engine::EventBuffer<NoteEvent>;

// Limits the events that reach the latch list to values that fit its 8-bit channel and key;
// processf passes the others straight on.
bool isLatchable(const NoteEvent& event) noexcept
{
    return (event.eventType == NoteEvent::NOTE_ON || event.eventType == NoteEvent::NOTE_OFF) && event.key >= 0 &&
           event.key < 128 && event.channel >= 0 && event.channel < 16;
}

} // namespace

EngineObjectNode* NoteLatchComponentNode::createFor(EngineObject& object)
{
    auto& component = static_cast<NoteLatchComponent&>(object);
    Settings settings;
    settings.enabled = component.getEnabled();
    settings.mode = integerOf(component.getMode());
    settings.velocityThreshold = component.getVelocityThreshold();
    settings.mono = component.getIsMono();
    // Without a helper the front end shows no count: nothing to publish.
    orrery::core::ModelObject* helper = component.getEngineAnalysisHelper();
    return new NoteLatchComponentNode(&component, settings,
                                      helper != nullptr ? holdHelperNodeOf(helper, RECORD_SIZE) : nullptr);
}

NoteLatchComponentNode::NoteLatchComponentNode(EngineObjectInterface* object, const Settings& settings,
                                               EngineSharedMemoryHelperNode* helper)
    : ComponentNode(object), mSettings(settings), mHelper(helper),
      mOwnOutport(std::make_unique<NoteEventBuffer>(OUTPUT_CAPACITY))
{
    // The helper runs nothing of its own: the latch only writes through its record.
    hold(mHelper);
    pointProxy();
}

NoteLatchComponentNode::~NoteLatchComponentNode()
{
    deleteHeldNode(mHelper);
}

// Forgetting the helper keeps publishCount from writing through a node that is gone.
void NoteLatchComponentNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    if (&node == mHelper) {
        mHelper = nullptr;
    }
}

engine::Outport* NoteLatchComponentNode::getOutport(std::uint32_t)
{
    return &mProxyOutport;
}

void NoteLatchComponentNode::connectInport(std::uint32_t, const engine::Outport* outport)
{
    mInput = outport;
    pointProxy();
}

void NoteLatchComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case ENABLED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSettings.enabled = arguments->getBool(0);
            // Disabling with notes latched leaves the node engaged, so the proxy stays on the own
            // buffer until processf has sent their note offs.
            pointProxy();
        }
        break;
    case MODE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mSettings.mode = arguments->getInt32(0);
        }
        break;
    case MONO_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSettings.mono = arguments->getBool(0);
        }
        break;
    case THRESHOLD_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mSettings.velocityThreshold = arguments->getInt32(0);
        }
        break;
    // Only noted here, because processf clears the output at the start of a block and a note off
    // written now would be lost.
    case RELEASE_NOTES_MESSAGE: mReleaseRequested = true; break;
    default: ComponentNode::handleMessage(messageId, arguments); break;
    }
}

engine::ProcessableAndProcessFunc NoteLatchComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteLatchComponentNode::processf);
}

const NoteEventBuffer& NoteLatchComponentNode::getNotes() const noexcept
{
    return *mOwnOutport.getEvents<NoteEvent>();
}

NoteEventBuffer& NoteLatchComponentNode::output() noexcept
{
    return *mOwnOutport.getEvents<NoteEvent>();
}

void NoteLatchComponentNode::pointProxy() noexcept
{
    if (isEngaged()) {
        mProxyOutport.setNext(&mOwnOutport);
    } else {
        // Readers never write through the proxy: the input is only handed on.
        mProxyOutport.setNext(mInput != nullptr ? const_cast<engine::Outport*>(mInput)
                                                : engine::EventOutport::getEmptyNoteOutport());
    }
}

void NoteLatchComponentNode::processf(const engine::Context* context)
{
    NoteEventBuffer& out = output();
    out.clear();
    const NoteEventBuffer* input = noteEventsOf(mInput);
    const std::uint32_t inputCount = input != nullptr ? input->getCount() : 0;
    const std::int32_t before = mLatchedCount;

    if (!mSettings.enabled) {
        if (mLatchedCount == 0) {
            // The proxy turns to the input one block after the last releases: readers still need
            // the own buffer in the block that carries those note offs.
            pointProxy();
            return;
        }
        releaseAll(0);
        // The proxy still shows the own buffer in this block, so the input has to be copied or its
        // notes would be missing.
        for (std::uint32_t index = 0; index < inputCount; ++index) {
            out.add((*input)[index]);
        }
        publishCount(before);
        mTransportWasPlaying = context->playing;
        return;
    }

    const bool stopped = mTransportWasPlaying && !context->playing;
    // Switching to mono with several notes latched ends them all instead of choosing one to keep.
    // A stop is seen as the change from playing to not playing, so notes latched while the
    // transport stands still are kept.
    if ((mSettings.mono && mLatchedCount > 1) || stopped || mReleaseRequested) {
        releaseAll(0);
    }
    // Output is written in input order with the times of the input events, after any releases at
    // time 0, so no sort is needed for an input that is in time order.
    for (std::uint32_t index = 0; index < inputCount; ++index) {
        const NoteEvent& event = (*input)[index];
        if (isLatchable(event)) {
            handleNote(event);
        } else {
            out.add(event);
        }
    }
    publishCount(before);
    mTransportWasPlaying = context->playing;
}

void NoteLatchComponentNode::handleNote(const NoteEvent& event)
{
    const bool on = event.eventType == NoteEvent::NOTE_ON;
    switch (mSettings.mode) {
    case VELOCITY:
        if (!on) {
            return;
        }
        // With a threshold of 64, a value of 0.5 gives 63.5 and unlatches the key, while 0.51
        // gives 64.77 and latches it. A soft note on a key that is not latched yields no output.
        if (event.value * 127.0f >= static_cast<float>(mSettings.velocityThreshold)) {
            latch(event);
        } else {
            unlatch(event.channel, event.key, event.time);
        }
        return;
    case TOGGLE:
        // The first press finds nothing to unlatch and latches the key; the second ends it. Key
        // releases have no effect in this mode.
        if (on && !unlatch(event.channel, event.key, event.time)) {
            latch(event);
        }
        return;
    default: handleChordNote(event); return;
    }
}

void NoteLatchComponentNode::handleChordNote(const NoteEvent& event)
{
    if (event.eventType == NoteEvent::NOTE_OFF) {
        // Only the key that began the chord closes it. With 60 held, 64 and 67 join; after 60 is
        // released, pressing 62 ends all three and starts a new chord.
        if (!mSettings.mono && event.key == mChordKey && event.channel == mChordChannel) {
            mChordHeld = false;
        }
        return;
    }
    if (!mChordHeld || mSettings.mono) {
        // This has to come before the chord fields are set, as releaseAll clears mChordHeld.
        releaseAll(event.time);
        mChordHeld = true;
        mChordKey = event.key;
        mChordChannel = event.channel;
    }
    latch(event);
}

bool NoteLatchComponentNode::unlatch(std::int32_t channel, std::int32_t key, std::int32_t time)
{
    for (std::int32_t index = 0; index < mLatchedCount; ++index) {
        if (mLatched[index].channel == channel && mLatched[index].key == key) {
            // The last entry fills the gap, so order is not kept: removing 60 from 60, 64, 67
            // leaves 67, 64.
            mLatched[index] = mLatched[--mLatchedCount];
            mLatched[mLatchedCount] = Latched{};
            output().add(NoteEvent(time, NoteEvent::NOTE_OFF, channel, key, 0.0f));
            return true;
        }
    }
    return false;
}

void NoteLatchComponentNode::latch(const NoteEvent& event)
{
    if (mSettings.mono) {
        releaseAll(event.time);
    } else {
        // A latched key is played again: its note ends first.
        unlatch(event.channel, event.key, event.time);
        // Checked after the unlatch, so replaying a latched key works even with 32 held. A further
        // key is dropped with its note on, which leaves no sounding note outside the list.
        if (mLatchedCount >= MAX_LATCHED) {
            return;
        }
    }
    mLatched[mLatchedCount++] = {static_cast<std::uint8_t>(event.channel), static_cast<std::uint8_t>(event.key)};
    output().add(event);
}

// Also ends the chord and settles a pending release request, so the next note on in chord mode
// starts a new chord even if the old first key is still down.
void NoteLatchComponentNode::releaseAll(std::int32_t time)
{
    for (std::int32_t index = 0; index < mLatchedCount; ++index) {
        output().add(NoteEvent(time, NoteEvent::NOTE_OFF, mLatched[index].channel, mLatched[index].key, 0.0f));
        mLatched[index] = Latched{};
    }
    mLatchedCount = 0;
    mChordHeld = false;
    mReleaseRequested = false;
}

void NoteLatchComponentNode::publishCount(std::int32_t before) noexcept
{
    // Compares totals over the whole block: a mono note replaced by another goes from 1 to 1 and
    // writes nothing.
    if (mLatchedCount == before || mHelper == nullptr) {
        return;
    }
    if (void* record = mHelper->getSlotAddress()) {
        storeField<std::int32_t>(record, 0, mLatchedCount);
    }
}

} // namespace kst::core
