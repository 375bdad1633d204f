// engine/midi/MidiProviderReader.h — reads the front end's messages of the MIDI-provider connection and executes
// them, one at a time and in order. The stream is outside input: every count, length, slot and id is checked.
//
// A bad value after which the stream is still in step (a slot outside 0..511, an unknown note-input id) refuses
// only its message, with a line "MIDI provider: " + the reason on the error stream. A form after which the
// stream is no longer in step (an unknown type, a data block outside 1..8,191 bytes, a negative count, a bool
// byte other than 0 or 1, a String over 4,096 characters, an expression that does not decode, a message cut
// short) throws MidiProviderStreamException: the caller ends the connection. No count or length sizes an
// allocation before its bytes have arrived.
//
// Thread-safe: no; the reader thread alone (or a test, or the fuzz target) uses one.
#pragma once

#include "base/core/Exception.h"
#include "engine/midi/NoteInput.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace base::core {
class InputStream;
class String;
} // namespace base::core

namespace engine {

/// The stream is no longer in step with the front end.
class MidiProviderStreamException : public base::core::IOException {
public:
    using IOException::IOException;
    MidiProviderStreamException* clone() const override { return new MidiProviderStreamException(*this, CloneTag{}); }

protected:
    MidiProviderStreamException(const MidiProviderStreamException& other, CloneTag tag) : IOException(other, tag) {}
};

class MidiProviderReader {
public:
    static constexpr std::int32_t MAX_DATA_BLOCK = 8191;
    static constexpr std::int32_t MAX_STRING = 4096;

    /// Reads and executes the next message of the stream (little-endian); false when the stream ended cleanly
    /// before a message. Throws MidiProviderStreamException when the stream lost its step.
    bool readMessage(base::core::InputStream& in);

    /// The type of the last message begun, -1 before the first.
    std::int32_t getLastMessageType() const noexcept { return mLastType; }

private:
    /// The fields of a note-input message, read in full before anything is checked.
    struct NoteInputChange {
        bool flag = false;
        std::vector<NoteInput::Filter> filters;
        std::unique_ptr<NoteInput::Table> table;
        std::uint8_t bytes[3] = {};
    };

    void execute(std::int32_t type, base::core::InputStream& in);
    void readDataBlock(std::int32_t slot, base::core::InputStream& in);
    void readNoteInputMessage(std::int32_t type, base::core::InputStream& in);
    static NoteInputChange readNoteInputChange(std::int32_t type, base::core::InputStream& in);
    /// Whether the table of message 11 or 12 holds only keys (or -1) or velocities; refuses it otherwise.
    static bool checkTable(std::int32_t type, const NoteInputChange& change);
    /// Under the MIDI input lock.
    static void applyNoteInputChange(std::int32_t type, NoteInputChange change, NoteInput& noteInput);
    void readNoteEvent(std::int32_t type, base::core::InputStream& in);
    void readDummyPorts(bool add, base::core::InputStream& in);
    void evaluateExpression(base::core::InputStream& in);

    std::int32_t mLastType = -1;
    std::int32_t mPreviousType = -1;
    std::uint8_t mReceiveBuffer[MAX_DATA_BLOCK + 1];
};

} // namespace engine
