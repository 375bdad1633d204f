/*
 * Keeps a selectable source's attached destinations packed at the front of a fixed array and marks
 * channel changes in them. A channel message ends in the same setter as a direct call, so both
 * bring the channel into range first. The direct MIDI source adds only a slot hold, built with the
 * node.
 */
#include "engine/notes/NoteSourceNodes.h"

#include "engine/notes/NoteDestinationNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/midi/MidiProvider.h"
#include "engine/node/NodeMessageArguments.h"

#include <algorithm>
#include <iterator>

namespace kst::core {

std::uint32_t SelectableNoteSourceNode::getRecordingDelay(std::uint32_t) const
{
    return static_cast<std::uint32_t>(mRecordingDelay);
}

bool SelectableNoteSourceNode::isAttachedTo(const EngineDeviceMidiNoteDestinationNode* destination) const noexcept
{
    // Free entries are null, so without the null check a null destination would be found in a list
    // that isn't full.
    return destination != nullptr && std::find(std::begin(mAttached), std::end(mAttached), destination) !=
                                         std::end(mAttached);
}

void SelectableNoteSourceNode::attach(EngineDeviceMidiNoteDestinationNode* destination) noexcept
{
    if (destination == nullptr || isAttachedTo(destination)) {
        return;
    }
    // The first null follows the last attached destination; a full array yields the end, and
    // nothing is stored.
    auto* const free = std::find(std::begin(mAttached), std::end(mAttached), nullptr);
    if (free != std::end(mAttached)) {
        *free = destination;
    }
}

void SelectableNoteSourceNode::detach(const EngineDeviceMidiNoteDestinationNode* destination) noexcept
{
    // Later entries move down to close the gap: A, B, C without B becomes A, C, then nulls.
    auto* const end = std::remove(std::begin(mAttached), std::end(mAttached), destination);
    std::fill(end, std::end(mAttached), nullptr);
}

void SelectableNoteSourceNode::setMidiChannel(std::int32_t midiChannel) noexcept
{
    const std::int32_t channel = channelOf(midiChannel);
    for (EngineDeviceMidiNoteDestinationNode* destination : mAttached) {
        if (destination == nullptr) {
            break;
        }
        // Must precede the assignment below, while mMidiChannel still holds the old channel.
        destination->markChannel(mMidiChannel);
        destination->markChannel(channel);
    }
    mMidiChannel = channel;
}

void SelectableNoteSourceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == MIDI_CHANNEL_MESSAGE) {
        // A message without a leading int32 is dropped here, not passed to the base.
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            setMidiChannel(arguments->getInt32(0));
        }
    } else if (messageId == RECORDING_DELAY_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mRecordingDelay = arguments->getInt32(0);
        }
    } else {
        NoteSourceNode::handleMessage(messageId, arguments);
    }
}

DirectMidiNoteSourceNode::DirectMidiNoteSourceNode(EngineObjectInterface* object, std::int32_t deviceIndex,
                                                   const base::core::String& deviceName)
    : NoteSourceNode(object), mSlot(engine::MidiSlotHold::Direction::INPUT, deviceIndex, deviceName)
{
}

} // namespace kst::core
