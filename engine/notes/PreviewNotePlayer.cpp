#include "engine/notes/PreviewNotePlayer.h"

#include "engine/notes/NoteRecords.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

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
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(status);
    arguments->addInt32(data1);
    arguments->addInt32(data2);
    sendMessageToNode(getNode(), SEND_MIDI_MESSAGE, arguments);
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

void PreviewNotePlayer::sendNoteCommand(Message message, std::int32_t channel, std::int32_t key, float value) const
{
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(channel);
    arguments->addInt32(key);
    arguments->addFloat(value);
    sendMessageToNode(getNode(), message, arguments);
}

void installNoteRecords()
{
    PreviewNotePlayerClass::installRecord<PreviewNotePlayer>();
}

} // namespace kst::core
