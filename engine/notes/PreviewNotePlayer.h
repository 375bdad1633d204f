// engine/notes/PreviewNotePlayer.h — the player through which the front end auditions notes and sends raw MIDI
// into the instruments of a track, a device chain or a drum-pad container. Each of its commands goes to its node
// at once, in the running action's batch, with the values as the front end gave them: the node masks and clamps
// them. Without a node a command goes nowhere. The record counts the commands of each batch, so that a command
// that would overfill the node's note buffer brings a larger one (PreviewNotePlayerNode.h).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/PreviewNotePlayerBase.h"

#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class PreviewNotePlayer : public PreviewNotePlayerBase {
public:
    /// Messages to the node, one per command in the class's order; each carries three values: channel (or
    /// status), key (or first data byte) as int32, then the velocity or expression value as a float (the second
    /// data byte as an int32 for raw MIDI).
    enum Message : std::uint32_t {
        START_PLAYING_NOTE_MESSAGE = 0,
        STOP_PLAYING_NOTE_MESSAGE = 1,
        SEND_MIDI_MESSAGE = 2,
        UPDATE_NOTE_TRANSPOSE_MESSAGE = 3,
        UPDATE_NOTE_AMPLITUDE_MESSAGE = 4,
        UPDATE_NOTE_PAN_MESSAGE = 5,
        UPDATE_NOTE_TIMBRE_MESSAGE = 6,
        UPDATE_NOTE_PRESSURE_MESSAGE = 7,
    };

    explicit PreviewNotePlayer(orrery::core::ClassDefinition& classDefinition);

    void doStartPlayingNote(std::int32_t channel, std::int32_t key, float velocity) override;
    void doStopPlayingNote(std::int32_t channel, std::int32_t key, float velocity) override;
    void doSendMidi(std::int32_t status, std::int32_t data1, std::int32_t data2) override;
    void doUpdateNoteTranspose(std::int32_t channel, std::int32_t key, float transpose) override;
    void doUpdateNoteAmplitude(std::int32_t channel, std::int32_t key, float amplitude) override;
    void doUpdateNotePan(std::int32_t channel, std::int32_t key, float pan) override;
    void doUpdateNoteTimbre(std::int32_t channel, std::int32_t key, float timbre) override;
    void doUpdateNotePressure(std::int32_t channel, std::int32_t key, float pressure) override;

private:
    void sendNoteCommand(Message message, std::int32_t channel, std::int32_t key, float value);
    /// The record of the batch's next command, with a buffer twice the node's room when the batch's commands
    /// would overfill it.
    engine::Arguments* newCommandArguments();
    /// Sends the command's record and counts it in its batch.
    void sendCommand(Message message, engine::Arguments* arguments);
    /// A batch other than the one counted so far begins the count anew.
    void followBatch();

    std::uint64_t mBatchSerial = 0;
    std::uint32_t mCommandsInBatch = 0;
    std::uint32_t mNodeCapacity;
};

} // namespace kst::core
