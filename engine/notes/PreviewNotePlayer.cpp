/*
 * Passes note, expression and raw MIDI commands to the player's node as messages with packed
 * arguments, doing nothing while there is no node. It also counts the commands sent in the node
 * manager's current batch. When the count reaches the capacity tracked for the node, the next
 * command's arguments carry an event buffer of twice that size, so the allocation is made on this
 * side.
 */
#include "engine/notes/PreviewNotePlayer.h"

#include "engine/notes/NoteRecords.h"
#include "engine/notes/PreviewNotePlayerNode.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <memory>

namespace kst::core {

// The tracked capacity starts at the node's own initial constant, so the first larger buffer is
// made only after that many commands in one batch.
PreviewNotePlayer::PreviewNotePlayer(orrery::core::ClassDefinition& classDefinition)
    : PreviewNotePlayerBase(classDefinition), mNodeCapacity(PreviewNotePlayerNode::INITIAL_CAPACITY)
{
}

void PreviewNotePlayer::doStartPlayingNote(std::int32_t channel, std::int32_t key, float velocity)
{
    sendNoteCommand(START_PLAYING_NOTE_MESSAGE, channel, key, velocity);
}

void PreviewNotePlayer::doStopPlayingNote(std::int32_t channel, std::int32_t key, float velocity)
{
    sendNoteCommand(STOP_PLAYING_NOTE_MESSAGE, channel, key, velocity);
}

void PreviewNotePlayer::doSendMidi(std::int32_t status, std::int32_t data1, std::int32_t data2)
{
    // Checked before the arguments are made, because making them may double the tracked capacity
    // for a command that would never be sent.
    if (getNode() == nullptr) {
        return;
    }
    engine::Arguments* arguments = newCommandArguments();
    arguments->addInt32(status);
    arguments->addInt32(data1);
    arguments->addInt32(data2);
    sendCommand(SEND_MIDI_MESSAGE, arguments);
}

void PreviewNotePlayer::doUpdateNoteTranspose(std::int32_t channel, std::int32_t key, float transpose)
{
    sendNoteCommand(UPDATE_NOTE_TRANSPOSE_MESSAGE, channel, key, transpose);
}

void PreviewNotePlayer::doUpdateNoteAmplitude(std::int32_t channel, std::int32_t key, float amplitude)
{
    sendNoteCommand(UPDATE_NOTE_AMPLITUDE_MESSAGE, channel, key, amplitude);
}

void PreviewNotePlayer::doUpdateNotePan(std::int32_t channel, std::int32_t key, float pan)
{
    sendNoteCommand(UPDATE_NOTE_PAN_MESSAGE, channel, key, pan);
}

void PreviewNotePlayer::doUpdateNoteTimbre(std::int32_t channel, std::int32_t key, float timbre)
{
    sendNoteCommand(UPDATE_NOTE_TIMBRE_MESSAGE, channel, key, timbre);
}

void PreviewNotePlayer::doUpdateNotePressure(std::int32_t channel, std::int32_t key, float pressure)
{
    sendNoteCommand(UPDATE_NOTE_PRESSURE_MESSAGE, channel, key, pressure);
}

// Every note command shares one layout of channel, key and value; the message alone tells whether
// the value is a velocity, a transposition or another expression.
void PreviewNotePlayer::sendNoteCommand(Message message, std::int32_t channel, std::int32_t key, float value)
{
    if (getNode() == nullptr) {
        return;
    }
    engine::Arguments* arguments = newCommandArguments();
    arguments->addInt32(channel);
    arguments->addInt32(key);
    arguments->addFloat(value);
    sendCommand(message, arguments);
}

void PreviewNotePlayer::sendCommand(Message message, engine::Arguments* arguments)
{
    sendMessageToNode(getNode(), message, arguments);
    // A manager may open its batch with the first record queued: the command counts in the batch it went into.
    followBatch();
    ++mCommandsInBatch;
}

// Restarts the count when the batch serial has changed; without a manager the serial counts as 0.
void PreviewNotePlayer::followBatch()
{
    const NodeManager* manager = NodeManager::current();
    const std::uint64_t serial = manager != nullptr ? manager->getBatchSerial() : 0;
    if (serial != mBatchSerial) {
        mBatchSerial = serial;
        mCommandsInBatch = 0;
    }
}

engine::Arguments* PreviewNotePlayer::newCommandArguments()
{
    // The count may still belong to a batch that has ended, and comparing it as it stands could
    // enlarge the buffer needlessly.
    followBatch();
    if (mCommandsInBatch < mNodeCapacity || mNodeCapacity >= PreviewNotePlayerNode::MAX_CAPACITY) {
        return new engine::Arguments;
    }
    // The capacity is kept across batches and never shrinks. Starting from a capacity of N,
    // command N + 1 of a batch brings a buffer for 2N, and the next follows at command 2N + 1.
    mNodeCapacity *= 2;
    return new PreviewNoteArguments(
        std::make_unique<engine::EventBuffer<engine::NoteEvent>>(static_cast<std::uint16_t>(mNodeCapacity)));
}

void installNoteRecords()
{
    PreviewNotePlayerClass::installRecord<PreviewNotePlayer>();
}

} // namespace kst::core
