/*
 * Decodes the front end's byte stream, one message per readMessage call: a type byte, then a
 * payload whose layout execute picks by type. Port operations become calls or sender commands of
 * MidiProvider, note-input changes are applied under the MIDI input lock, and on-screen notes go
 * into event rings. Errors come in two grades. A payload that cannot be followed throws
 * MidiProviderStreamException, which ends the reading; a bad value in a payload read to its end is
 * logged and only that message is dropped. Handlers therefore read the payload whole before they
 * reject a slot, id or value.
 */
#include "engine/midi/MidiProviderReader.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiEventExpression.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "platform/host_time/HostTime.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace engine {

using base::core::InputStream;
using base::core::String;

namespace {

// The type bytes that execute accepts. 9 to 16 and 22 to 28 are ranges whose members the handlers
// tell apart by number; 0, 1, 8, 17, 18 and 20 have no handler and end the reading.
enum MessageType : std::int32_t {
    OPEN_INPUT = 2,
    OPEN_OUTPUT = 3,
    CLOSE_INPUT = 4,
    CLOSE_OUTPUT = 5,
    SEND_SHORT_MESSAGE = 6,
    SEND_DATA_BLOCK = 7,
    FIRST_NOTE_INPUT_MESSAGE = 9,
    LAST_NOTE_INPUT_MESSAGE = 16,
    SET_RAW_FORWARDING = 19,
    SET_PER_NOTE_EXPRESSION = 21,
    FIRST_NOTE_EVENT = 22,
    LAST_NOTE_EVENT = 28,
    ADD_DUMMY_PORTS = 29,
    REMOVE_DUMMY_PORTS = 30,
    INJECT_MESSAGE = 31,
    EVALUATE_EXPRESSION = 32,
};

// Top bit of a String's header; the other 31 bits count characters. 0x80000003 announces three
// UTF-16 units, so 6 bytes follow, while 3 announces three ASCII bytes.
constexpr std::uint32_t UTF16_FLAG = 0x80000000u;
// An id is checked against this before it reaches NoteInputMergeSet::set or NoteInputRing::slot.
constexpr std::int32_t NOTE_INPUT_IDS = 512;

// Logs why a message is dropped and returns; the caller must have read the payload to its end, or
// the next message would start in the middle of this one.
void refuse(const String& reason)
{
    base::core::System::getErrorStream()->println(String("MIDI provider: ") + reason);
}

/// Whether the slot exists; refuses the message otherwise.
bool checkSlot(std::int32_t slot, bool input)
{
    if (MidiProvider::isSlot(slot)) {
        return true;
    }
    refuse(String(input ? "input" : "output") + " slot " + String::valueOf(slot) + " is outside 0..511");
    return false;
}

// Zero is fine. There is no upper limit, so callers must not reserve memory by the count but read
// element by element, letting a false count run into the end of the stream.
std::int32_t readCount(InputStream& in)
{
    const std::int32_t count = in.readInt32();
    if (count < 0) {
        throw MidiProviderStreamException(String("negative count ") + String::valueOf(count));
    }
    return count;
}

/// The binary String, at most MAX_STRING characters, without reading a byte beyond them.
String readName(InputStream& in)
{
    const auto header = static_cast<std::uint32_t>(in.readInt32());
    const std::uint32_t units = header & ~UTF16_FLAG;
    // Tested before anything is read, which keeps byteCount within payload: 4096 units of two
    // bytes fill its 8192 bytes exactly.
    if (units > static_cast<std::uint32_t>(MidiProviderReader::MAX_STRING)) {
        throw MidiProviderStreamException(String("a String of ") + String::valueOf(static_cast<int>(units)) +
                                          " characters is longer than 4096");
    }
    const bool utf16 = (header & UTF16_FLAG) != 0;
    const std::size_t byteCount = utf16 ? std::size_t{units} * 2 : std::size_t{units};
    char payload[MidiProviderReader::MAX_STRING * 2];
    in.readFully(payload, byteCount);
    if (byteCount == 0) {
        return String();
    }
    // The UTF-16 units are big-endian, although the connection's stream reads its integers as
    // little-endian.
    return String(payload, static_cast<int>(byteCount),
                  utf16 ? static_cast<const base::core::TextEncoding&>(base::core::TextEncoding::UTF16_BE)
                        : base::core::TextEncoding::ASCII);
}

// Packs the status into the lowest byte and the data bytes above it: 0x90, 60, 100 gives 0x643C90.
// Each value is cut to 8 bits, not 7, so a data byte above 127 is kept as it is.
std::int32_t pack(std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept
{
    return (status & 0xFF) | (data1 & 0xFF) << 8 | (data2 & 0xFF) << 16;
}

} // namespace

bool MidiProviderReader::readMessage(InputStream& in)
{
    std::int32_t type = 0;
    try {
        type = in.readByte();
    } catch (const base::core::IOException&) {
        // Between messages, the end of the connection (or of the data) is the front end's orderly end; a
        // failing socket ends the reading just the same.
        return false;
    }
    // Keeps the type before this one for the unknown-type error, where it helps to find the
    // message after which the stream got out of step.
    mPreviousType = std::exchange(mLastType, type);
    try {
        execute(type, in);
    } catch (const MidiProviderStreamException&) {
        // Passed on untouched: it already says what is wrong, and the general handler below would
        // wrap its text a second time.
        throw;
    } catch (const base::core::EOSException&) {
        throw MidiProviderStreamException(String("message ") + String::valueOf(type) + " cut short");
    } catch (const base::core::ConnectionClosedException&) {
        throw MidiProviderStreamException(String("message ") + String::valueOf(type) + " cut short");
    } catch (const base::core::Exception& exception) {
        throw MidiProviderStreamException(String("message ") + String::valueOf(type) + ": " +
                                          exception.getMessage());
    }
    return true;
}

void MidiProviderReader::execute(std::int32_t type, InputStream& in)
{
    switch (type) {
    case OPEN_INPUT:
    case OPEN_OUTPUT: {
        const std::int32_t slot = in.readInt32();
        const String name = readName(in);
        if (checkSlot(slot, type == OPEN_INPUT)) {
            type == OPEN_INPUT ? MidiProvider::openInputSlot(slot, name, true)
                                : MidiProvider::openOutputSlot(slot, name, true);
        }
        return;
    }
    case CLOSE_INPUT:
    case CLOSE_OUTPUT: {
        const std::int32_t slot = in.readInt32();
        if (checkSlot(slot, type == CLOSE_INPUT)) {
            type == CLOSE_INPUT ? MidiProvider::closeInputSlot(slot, true)
                                 : MidiProvider::closeOutputSlot(slot, true);
        }
        return;
    }
    case SEND_SHORT_MESSAGE: {
        const std::int32_t slot = in.readInt32();
        const std::int32_t message = in.readInt32();
        if (checkSlot(slot, false)) {
            MidiSenderCommand command;
            command.slot = slot;
            command.message = message;
            // The result is ignored: a full queue drops the message and counts it, and the front
            // end is not told.
            MidiProvider::queueSenderCommand(command);
        }
        return;
    }
    case SEND_DATA_BLOCK:
        readDataBlock(in.readInt32(), in);
        return;
    case SET_RAW_FORWARDING:
        MidiProvider::setRawForwarding(in.readBool());
        return;
    case SET_PER_NOTE_EXPRESSION:
        readNoteInputMessage(type, in);
        return;
    case ADD_DUMMY_PORTS:
    case REMOVE_DUMMY_PORTS:
        readDummyPorts(type == ADD_DUMMY_PORTS, in);
        return;
    case INJECT_MESSAGE: {
        const std::int32_t slot = in.readInt32();
        const std::int32_t status = in.readInt32();
        const std::int32_t data1 = in.readInt32();
        const std::int32_t data2 = in.readInt32();
        if (!checkSlot(slot, true)) {
            return;
        }
        // An input exists only once its slot has been opened, so a message injected before that is
        // refused.
        MidiSystem::MidiInput* input = MidiProvider::getInput(slot);
        if (input == nullptr) {
            refuse(String("input slot ") + String::valueOf(slot) + " has no input");
            return;
        }
        const auto now = static_cast<std::int64_t>(
            platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
        // Takes the same path as a message from a port, stamped with the current host time in ns,
        // but on the reader thread.
        MidiProvider::handleMidiMessage(*input, pack(status, data1, data2), now);
        return;
    }
    case EVALUATE_EXPRESSION:
        evaluateExpression(in);
        return;
    default:
        break;
    }
    if (type >= FIRST_NOTE_INPUT_MESSAGE && type <= LAST_NOTE_INPUT_MESSAGE) {
        readNoteInputMessage(type, in);
        return;
    }
    if (type >= FIRST_NOTE_EVENT && type <= LAST_NOTE_EVENT) {
        readNoteEvent(type, in);
        return;
    }
    // A message carries no overall length, so the end of an unknown one cannot be found and
    // reading cannot go on.
    throw MidiProviderStreamException(String("Unknown message type ") + String::valueOf(type) +
                                      " last message type: " + String::valueOf(mPreviousType));
}

void MidiProviderReader::readDataBlock(std::int32_t slot, InputStream& in)
{
    const std::int32_t length = in.readInt32();
    // A length out of range throws instead of being refused: it is checked before the read because
    // the bytes go into a fixed buffer, and without reading them the next message cannot be
    // reached.
    if (length < 1 || length > MAX_DATA_BLOCK) {
        throw MidiProviderStreamException(String("data block of ") + String::valueOf(length) +
                                          " bytes outside 1..8191");
    }
    // Received into the member buffer first; the pool block is a raw pointer and would leak if the
    // stream ended halfway through the data.
    in.readFully(mReceiveBuffer, static_cast<std::size_t>(length));
    if (!checkSlot(slot, false)) {
        return;
    }
    // One byte more than the data, for the closing zero: 3 bytes take a block of 4 with data[3] =
    // 0. queueSenderCommand takes the block over, and frees it when the queue is full.
    auto* data = static_cast<std::uint8_t*>(base::core::poolAllocate(static_cast<std::size_t>(length) + 1));
    std::memcpy(data, mReceiveBuffer, static_cast<std::size_t>(length));
    data[length] = 0;
    MidiSenderCommand command;
    command.kind = MidiSenderCommand::SEND_DATA_BLOCK;
    command.slot = slot;
    command.length = length;
    command.data = data;
    MidiProvider::queueSenderCommand(command);
}

// Works in three steps: read the payload, check slot, id and table, then change the input. Only
// the last step holds the MIDI input lock, so dispatch never waits for the socket or for logging
// here.
void MidiProviderReader::readNoteInputMessage(std::int32_t type, InputStream& in)
{
    const std::int32_t slot = in.readInt32();
    const std::int32_t id = in.readInt32();
    NoteInputChange change = readNoteInputChange(type, in);
    if (!checkSlot(slot, true)) {
        return;
    }
    if (id < 0 || id >= NOTE_INPUT_IDS) {
        refuse(String("note-input id ") + String::valueOf(id) + " is outside 0..511");
        return;
    }
    MidiSystem::MidiInput* input = MidiProvider::getInput(slot);
    // A slot without an input drops the change without a log line; a bad table is logged by
    // checkTable.
    if (input == nullptr || !checkTable(type, change)) {
        return;
    }
    if (type == 9) {
        // One note input per id and input: repeats would grow the list without bound, and only the first of
        // an id is ever found again.
        // Made outside the lock; a refused one goes outside it too.
        auto noteInput = std::make_unique<NoteInput>(id);
        bool repeated = false;
        {
            std::lock_guard lock(MidiProvider::getMidiInputLock());
            auto& noteInputs = input->getNoteInputs();
            repeated = std::any_of(noteInputs.begin(), noteInputs.end(),
                                   [id](const auto& listed) { return listed->getId() == id; });
            if (!repeated) {
                noteInputs.push_back(std::move(noteInput));
            }
        }
        if (repeated) {
            refuse(String("note-input id ") + String::valueOf(id) + " is already on input slot " +
                   String::valueOf(slot));
            return;
        }
        // Reached only for an id new to this input; a repeated one has returned above and leaves
        // the merge set as it was.
        NoteInputMergeSet::set(id, change.flag);
        return;
    }
    // Dispatch translates under the same lock, so it sees a change whole, and nothing it uses is freed under it.
    std::unique_ptr<NoteInput> removed;
    // removed is declared outside this block, so the lock is released before the note input it
    // holds is destroyed. An unknown id throws from findNoteInput, and the handler likewise logs
    // after the lock has gone.
    try {
        std::lock_guard lock(MidiProvider::getMidiInputLock());
        auto& noteInputs = input->getNoteInputs();
        NoteInput& noteInput = MidiProvider::findNoteInput(noteInputs, id);
        if (type == 14) {
            // findNoteInput returns a reference, not a position, so the entry is found again by
            // address; it is in the list, as the lock has been held since.
            const auto found = std::find_if(noteInputs.begin(), noteInputs.end(),
                                            [&](const auto& candidate) { return candidate.get() == &noteInput; });
            removed = std::move(*found);
            noteInputs.erase(found);
            return;
        }
        applyNoteInputChange(type, std::move(change), noteInput);
    } catch (const base::core::IOException& exception) {
        refuse(exception.getMessage());
    }
}

// Fills just the fields the type uses and leaves the rest at their defaults. Type 14, the removal,
// has nothing after slot and id.
MidiProviderReader::NoteInputChange MidiProviderReader::readNoteInputChange(std::int32_t type, InputStream& in)
{
    NoteInputChange change;
    switch (type) {
    case 9:
    case 13:
        change.flag = in.readBool();
        break;
    case 10:
        // One pair at a time: the count sizes nothing before its pairs have arrived.
        for (std::int32_t pairs = readCount(in); pairs > 0; --pairs) {
            const std::int32_t mask = in.readInt32();
            change.filters.push_back({mask, in.readInt32()});
        }
        break;
    case 11:
    case 12: {
        auto table = std::make_unique<NoteInput::Table>();
        in.readFully(table->data(), table->size());
        change.table = std::move(table);
        break;
    }
    case 15:
    case 16:
        in.readFully(change.bytes, 3);
        break;
    case SET_PER_NOTE_EXPRESSION:
        change.flag = in.readBool();
        in.readFully(change.bytes, 2);
        break;
    default:
        break;
    }
    return change;
}

// Checks the whole table before the lock is taken, so a single bad entry refuses it and the note
// input keeps the table it has. Entry -1 passes for keys and is refused for velocities; -2 is
// refused for both.
bool MidiProviderReader::checkTable(std::int32_t type, const NoteInputChange& change)
{
    if (type != 11 && type != 12) {
        return true;
    }
    // A key may be dropped (-1); a velocity may not.
    const std::int32_t lowest = type == 11 ? -1 : 0;
    for (std::size_t key = 0; key < change.table->size(); ++key) {
        const std::int32_t entry = (*change.table)[key];
        if (entry < lowest) {
            refuse(String(type == 11 ? "key" : "velocity") + " table entry " + String::valueOf(entry) +
                   " for key " + String::valueOf(static_cast<std::int32_t>(key)) + " is outside " +
                   String::valueOf(lowest) + "..127");
            return false;
        }
    }
    return true;
}

// The caller holds the MIDI input lock, which writes to the ring need as much as changes to the
// note input do. The ring slot depends on the id alone, so note inputs with the same id on
// different inputs share it.
void MidiProviderReader::applyNoteInputChange(std::int32_t type, NoteInputChange change, NoteInput& noteInput)
{
    NoteInputRing::Slot& ring = NoteInputRing::slot(noteInput.getId());
    switch (type) {
    case 10:
        noteInput.setFilters(std::move(change.filters));
        break;
    case 11: {
        // Each key the replacement reports as released gets a note-off on the first channel, so
        // that it does not keep sounding under the new table. Key 60 is written as 0x3C80.
        const std::bitset<128> released = noteInput.replaceKeyTable(std::move(change.table));
        for (std::int32_t key = 0; key < 128; ++key) {
            if (released.test(static_cast<std::size_t>(key))) {
                ring.write({0, pack(0x80, key, 0)});
            }
        }
        break;
    }
    case 12:
        noteInput.setVelocityTable(std::move(change.table));
        break;
    case 13:
        noteInput.setConsumesEvents(change.flag);
        break;
    case 15:
        noteInput.setPolyPressure(change.bytes[0], change.bytes[1], change.bytes[2]);
        break;
    case 16:
        // Only channel messages enter the ring: status 0xB0 is written, while 0xF8, a system
        // message, is dropped without a log line.
        if (change.bytes[0] < 0xF0) {
            ring.write({0, pack(change.bytes[0], change.bytes[1], change.bytes[2])});
        }
        break;
    case SET_PER_NOTE_EXPRESSION:
        noteInput.setPerNoteExpression(change.flag, change.bytes[0], change.bytes[1]);
        break;
    default:
        break;
    }
}

void MidiProviderReader::readNoteEvent(std::int32_t type, InputStream& in)
{
    // Keeps the low seven bits, so the key is in 0..127 whatever arrives: 128 becomes 0 and -1
    // becomes 127.
    const std::int32_t key = in.readInt32() & 0x7F;
    const float value = in.readFloat();
    // Infinities and NaN are refused before the clamp, since NaN compares false with any limit.
    if (!std::isfinite(value)) {
        refuse(String("note event ") + String::valueOf(type) + " with a value that is not finite");
        return;
    }
    // Messages 22 and 23 are the computer keyboard's note on and off, 24 and 25 the on-screen keyboard's, 26 to
    // 28 its tuning, timbre and pressure expressions.
    static constexpr std::int32_t KINDS[] = {NoteEvent::NOTE_ON,           NoteEvent::NOTE_OFF,
                                             NoteEvent::NOTE_ON,           NoteEvent::NOTE_OFF,
                                             NoteEvent::TUNING_EXPRESSION, NoteEvent::TIMBRE_EXPRESSION,
                                             NoteEvent::PRESSURE_EXPRESSION};
    // The index is the distance from 22, so type 25 takes entry 3, a note-off. The table needs one
    // entry for each type from 22 to 28.
    const std::int32_t kind = KINDS[type - FIRST_NOTE_EVENT];
    // Types 22 and 23 go to the direct ring, 24 to 28 to the expressive one, which keeps on-screen
    // notes in order with their expressions.
    NoteEventRing& ring = type <= 23 ? DirectNoteEventRing::get() : ExpressiveNoteEventRing::get();
    ring.write(NoteEvent(0, kind, 0, key, NoteEvent::clampExpressionValue(kind, value)));
}

// The payload is two lists, input names and then output names, each a count followed by its names.
// The input names take effect before the output names are read, so a message cut short in the
// second list has already changed the inputs.
void MidiProviderReader::readDummyPorts(bool add, InputStream& in)
{
    MidiSystem::DummyMidiApi& api = MidiSystem::getDummyMidiApi();
    for (const bool isInput : {true, false}) {
        // Each name grows the list only once its bytes have arrived.
        std::vector<String> names;
        for (std::int32_t count = readCount(in); count > 0; --count) {
            names.push_back(readName(in));
        }
        add ? api.addPortNames(isInput, names) : api.removePortNames(isInput, names);
    }
}

void MidiProviderReader::evaluateExpression(InputStream& in)
{
    const std::int32_t status = in.readInt32();
    const std::int32_t data1 = in.readInt32();
    const std::int32_t data2 = in.readInt32();
    // A fourth integer follows the three message bytes and is not used, but it has to be read to
    // reach the expression.
    in.readInt32();
    const base::core::SmartPtr<MidiEventExpression> expression = MidiEventExpression::read(in);
    const std::int32_t result = expression->evaluate(midi::MidiEvent{0, pack(status, data1, data2)});
    // The answer goes through the incoming queue, since only the provider thread writes to the
    // front end; writeIncoming sends it as message 7. Like other records it is dropped and counted
    // when the queue is full.
    MidiProvider::postIncomingMidiEvent(std::make_unique<IncomingMidiEvent>(
        IncomingMidiEvent::EXPRESSION_RESULT, 0, result, 0, nullptr, 0));
}

} // namespace engine
