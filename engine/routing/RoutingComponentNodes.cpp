/*
 * Links the device chains to the selectable sources from inside the root module's graph. A source
 * node runs the selector it owns first and then publishes what was picked: audio by pointing a
 * proxy outport at the chosen outport, notes by copying events into a stream of its own. A
 * destination node works the other way: connecting its inport hands the upstream outport to the
 * pulled source's node, and its block then runs that source. Constructors take hold of the
 * selector or pulled source, and destructors let it go.
 */
#include "engine/routing/RoutingComponentNodes.h"

#include "engine/routing/SourceSelectorNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"

#include "base/core/Assert.h"
#include "base/core/String.h"

#include <memory>

namespace kst::core {

namespace {

// Channel count asked of the shared silent outport, both before the first block and when a block
// finds nothing to play.
constexpr std::uint32_t STEREO_CHANNELS = 2;

} // namespace

// The flag starts from the value the factory read and later changes through handleMessage. The
// hold taken here is paired with deleteHeldNode in the destructor.
SourceRoutingComponentNode::SourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector,
                                                       bool hasSource)
    : ComponentNode(object), mSelector(selector)
{
    setHasSource(hasSource);
    hold(mSelector);
}

SourceRoutingComponentNode::~SourceRoutingComponentNode()
{
    deleteHeldNode(mSelector);
}

void SourceRoutingComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A has-source message that fails the argument check is dropped: the flag keeps its value and
    // the base does not see the message.
    if (messageId != HAS_SOURCE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        setHasSource(arguments->getBool(0));
    }
}

// Both kinds of source node call this before they read the selector's choice, so what they read is
// the state its process call left for this block.
void SourceRoutingComponentNode::runSelector(const engine::Context* context)
{
    if (mSelector != nullptr) {
        mSelector->process(context);
    }
}

AudioSourceRoutingComponentNode::AudioSourceRoutingComponentNode(EngineObjectInterface* object,
                                                                 SourceSelectorNode* selector, bool hasSource)
    : SourceRoutingComponentNode(object, selector, hasSource)
{
    mOutput.setNext(engine::AudioOutport::getSilentOutport(STEREO_CHANNELS));
}

std::uint32_t AudioSourceRoutingComponentNode::getOutportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::AUDIO : SourceRoutingComponentNode::getOutportKind(index);
}

engine::Outport* AudioSourceRoutingComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc AudioSourceRoutingComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &AudioSourceRoutingComponentNode::processBlock);
}

void AudioSourceRoutingComponentNode::processBlock(const engine::Context* context)
{
    runSelector(context);
    SourceSelectorNode* selector = getSelector();
    AudioSourceNode* source = selector != nullptr ? selector->getSelectedAudioSource() : nullptr;
    const engine::Outport* target = nullptr;
    if (source != nullptr) {
        // A selector that is delaying but has no delayed outport to give falls through to the
        // source's own outport, so the source is then heard undelayed.
        target = selector->isDelaying() ? selector->getDelayedAudioOutport() : nullptr;
        target = target != nullptr ? target : source->getAudioOutport();
    }
    // Reached with no source and also with a source that has no outport, so in both cases the
    // connected input is heard and silence is the last resort. The proxy thus gets a target that
    // is not left over from an earlier block.
    if (target == nullptr) {
        target = mInput != nullptr ? mInput : engine::AudioOutport::getSilentOutport(STEREO_CHANNELS);
    }
    // setNext takes a pointer to non-const; the cast only satisfies that, and nothing here writes
    // through the target.
    mOutput.setNext(const_cast<engine::Outport*>(target));
}

std::uint32_t AudioInputSourceRoutingComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::ORDER_ONLY : AudioSourceRoutingComponentNode::getInportKind(index);
}

// mInput therefore stays null in this node, and processBlock ends at the silent outport when no
// source gives one.
void AudioInputSourceRoutingComponentNode::connectInport(std::uint32_t, const engine::Outport*) {}

std::uint32_t SidechainAudioSourceRoutingComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::AUDIO : AudioSourceRoutingComponentNode::getInportKind(index);
}

void SidechainAudioSourceRoutingComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        mInput = outport;
    }
}

// mNotes refers to the stream inside mOutport, so mOutport must stay declared before it in the
// class: members are initialised in declaration order.
NoteSourceRoutingComponentNode::NoteSourceRoutingComponentNode(EngineObjectInterface* object,
                                                               SourceSelectorNode* selector, bool hasSource)
    : SourceRoutingComponentNode(object, selector, hasSource),
      mOutport(std::make_unique<NoteStream>(OUTPUT_CAPACITY)),
      mNotes(*mOutport.getEvents<engine::NoteEvent>())
{
}

std::uint32_t NoteSourceRoutingComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::NOTES : SourceRoutingComponentNode::getInportKind(index);
}

std::uint32_t NoteSourceRoutingComponentNode::getOutportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::NOTES : SourceRoutingComponentNode::getOutportKind(index);
}

engine::Outport* NoteSourceRoutingComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : nullptr;
}

void NoteSourceRoutingComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        mInput = outport;
    }
}

engine::ProcessableAndProcessFunc NoteSourceRoutingComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteSourceRoutingComponentNode::processBlock);
}

// Returns the outport and not its stream, because processBlock compares outports to notice a
// change. A selected outport that does not resolve to a note stream counts as no selection, and
// the input, which may be null, is heard instead.
const engine::Outport* NoteSourceRoutingComponentNode::heardStream() const noexcept
{
    SourceSelectorNode* selector = getSelector();
    const engine::EventOutport* selected = selector != nullptr ? selector->getNoteStream() : nullptr;
    if (noteStreamOf(selected) != nullptr) {
        return selected;
    }
    return mInput;
}

void NoteSourceRoutingComponentNode::processBlock(const engine::Context* context)
{
    runSelector(context);
    mNotes.clear();
    // A relink connects the same input again: only another stream heard leaves notes without their note offs.
    const engine::Outport* heard = heardStream();
    // Must be worked out before mLastHeard is overwritten. With no held notes a change of stream
    // needs no release, and the block stays a plain copy.
    const bool release = heard != mLastHeard && hasActiveNotes(mHeld);
    mLastHeard = heard;
    // The note offs go in ahead of the new stream's events, so they are first to get room in the
    // fixed-size outport. The held set is emptied at once and is then refilled by the scan below.
    if (release) {
        appendReleases(mHeld, mNotes);
        mHeld.clear();
    }
    if (const NoteStream* stream = noteStreamOf(heard)) {
        for (std::uint32_t index = 0; index < stream->getCount(); ++index) {
            mNotes.add((*stream)[index]);
        }
    }
    // Scans the outport's events and not the heard stream, so a note on that found no room is not
    // counted as held. It runs before the sort, in the order of appending: if key 60 was held and
    // the new stream starts with a note on for 60, the block is off 60, on 60, and 60 ends up
    // held.
    for (std::uint32_t index = 0; index < mNotes.getCount(); ++index) {
        const engine::NoteEvent& event = mNotes[index];
        // An event whose key is not a note key is still passed on; it is only kept out of the held
        // set.
        if (!isNoteKey(event.key)) {
            continue;
        }
        if (event.eventType == engine::NoteEvent::NOTE_ON) {
            // The mask keeps the channel within 0 to 15 for the set: 17 is tracked as 1, and −1 as
            // 15. The forwarded event keeps its own channel.
            mHeld.add(static_cast<std::uint32_t>(event.channel & 15), static_cast<std::uint32_t>(event.key));
        } else if (event.eventType == engine::NoteEvent::NOTE_OFF) {
            mHeld.remove(static_cast<std::uint32_t>(event.channel & 15), static_cast<std::uint32_t>(event.key));
        }
    }
    if (release) {
        sortNotesByTime(mNotes);
    }
}

// The pulled source's function is chosen here because processBlock only runs what has been chosen
// already.
DestinationRoutingComponentNode::DestinationRoutingComponentNode(EngineObjectInterface* object,
                                                                 SourceIoBusNode* pulled)
    : ComponentNode(object), mPulled(pulled)
{
    holdNode(mPulled);
    if (mPulled != nullptr && !mPulled->isDisabled()) {
        mPulled->refreshProcessFunc();
    }
}

DestinationRoutingComponentNode::~DestinationRoutingComponentNode()
{
    deleteHeldNode(mPulled);
}

std::uint32_t DestinationRoutingComponentNode::getOutportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::ORDER_ONLY : ComponentNode::getOutportKind(index);
}

engine::Outport* DestinationRoutingComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 ? engine::EventOutport::getEmptyNoteOutport() : nullptr;
}

engine::ProcessableAndProcessFunc DestinationRoutingComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DestinationRoutingComponentNode::processBlock);
}

void DestinationRoutingComponentNode::processBlock(const engine::Context* context)
{
    if (mPulled != nullptr) {
        mPulled->runIfChosen(context);
    }
}

std::uint32_t AudioOutDestinationRoutingComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? routing_port_kind::AUDIO : DestinationRoutingComponentNode::getInportKind(index);
}

// A null outport, or one that is not an audio outport, reaches the source as null and so replaces
// the earlier connection.
void AudioOutDestinationRoutingComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0 && mSource != nullptr) {
        mSource->setAudioOutport(dynamic_cast<const engine::AudioOutport*>(outport));
    }
}

void AudioOutDestinationRoutingComponentNode::start()
{
    DestinationRoutingComponentNode::start();
    if (mSource != nullptr) {
        mSource->start();
    }
}

void AudioOutDestinationRoutingComponentNode::stop()
{
    DestinationRoutingComponentNode::stop();
    if (mSource != nullptr) {
        mSource->stop();
    }
}

std::uint32_t NoteOutDestinationRoutingComponentNode::getInportKind(std::uint32_t index) const
{
    if (index == 0) {
        return routing_port_kind::NOTES;
    }
    if (index == 1) {
        return routing_port_kind::MIDI_CHANNEL;
    }
    BASE_ILLEGAL_STATE(base::core::String("Unknown port index ") + base::core::String::valueOf(index));
}

void NoteOutDestinationRoutingComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0 && mSource != nullptr) {
        mSource->setNoteOutport(dynamic_cast<const engine::EventOutport*>(outport));
    } else if (index == 1) {
        mChannelInput = outport;
    }
}

// Replaces the base's choice so that the channel is applied first; processChannelBlock ends in the
// base's processBlock.
engine::ProcessableAndProcessFunc NoteOutDestinationRoutingComponentNode::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteOutDestinationRoutingComponentNode::processChannelBlock);
}

void NoteOutDestinationRoutingComponentNode::processChannelBlock(const engine::Context* context)
{
    const auto* channels = mChannelInput != nullptr
                               ? static_cast<const engine::EventBufferBase*>(mChannelInput->findBuffer())
                               : nullptr;
    // The element size is compared before the typed cast, so events of another size are not read
    // as integers. A block without channel events keeps the current channel.
    if (mSource != nullptr && channels != nullptr && channels->getCount() > 0 &&
        channels->getElementSize() == sizeof(engine::IntEvent)) {
        // Later events of the block are not looked at: with channel 3 set, the values 5 and 7 give
        // 5, and another 5 in the next block makes no call. A 16 is out of range and changes
        // nothing.
        const std::int32_t channel = static_cast<const engine::EventBuffer<engine::IntEvent>*>(channels)->operator[](0).value;
        // Marking the channel in the source's destinations every block would tell them of changes there are not;
        // −1 is every channel.
        if (channel >= NoteSourceNode::EVERY_CHANNEL && channel < 16 &&
            channel != mSource->getMidiChannel()) {
            mSource->setMidiChannel(channel);
        }
    }
    // Comes last so that the source plays this block on the channel just set.
    processBlock(context);
}

} // namespace kst::core
