// engine/midi/MidiSenderCommand.h — one piece of port work for the MIDI provider's sender thread, the only thread
// that opens and closes ports and hands messages to outputs. Commands come from the small-block pools, so the audio
// thread can queue them; the sender frees each one, with its data block or batch, after performing it.
#pragma once

#include <cstdint>

namespace engine {

/// Short messages of one output, in the order they go, each with its host time in ns: a block's worth in one
/// command, so that queueing costs one record for many messages.
struct MidiShortMessageBatch {
    static constexpr std::int32_t CAPACITY = 64;

    std::int32_t messages[CAPACITY];
    std::int64_t times[CAPACITY];
};

struct MidiSenderCommand {
    enum Kind : std::int32_t {
        SEND_DATA_BLOCK = 0,
        SEND_SHORT_MESSAGE = 1,
        OPEN_OUTPUT = 2,
        CLOSE_OUTPUT = 3,
        OPEN_INPUT = 4,
        CLOSE_INPUT = 5,
        SEND_SHORT_MESSAGES = 6,
    };

    std::int32_t kind = SEND_SHORT_MESSAGE;
    /// The input or output slot.
    std::int32_t slot = 0;
    /// The packed short message of SEND_SHORT_MESSAGE, else 0.
    std::int32_t message = 0;
    /// The byte count of the data block, the message count of SEND_SHORT_MESSAGES (1 to the batch's capacity),
    /// else 0.
    std::int32_t length = 0;
    /// SEND_DATA_BLOCK: length bytes and a 0 byte in a pool block of length + 1 bytes; else null.
    std::uint8_t* data = nullptr;
    /// SEND_SHORT_MESSAGES: the messages, in the block of the provider's batch pool that holds this record as
    /// well; else null.
    MidiShortMessageBatch* batch = nullptr;
    /// Host time in ns at which an output sends; 0 = at once.
    std::int64_t time = 0;
};

} // namespace engine
