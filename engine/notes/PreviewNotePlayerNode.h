// engine/notes/PreviewNotePlayerNode.h — the node of a preview note player: each command of the front end arrives
// as one message and becomes one note event at time 0 on the node's note outport, masked and clamped to what a
// note stream carries. The owner (a track or a device chain node) reads the outport as a note input and runs the
// node early in its block: events queued before a block are readable for exactly that block, then removed, and a
// node with nothing to send disables itself until the next message wakes it and tells its owner.
//
// The outport's room never grows on the audio thread: the record counts the commands of a batch, and a command
// that would overfill the room it knows of brings a buffer twice as large, made on the document thread; the node
// moves its events there and sends its old buffer back with the message's record. Commands beyond the room (many
// batches before one block) are dropped and counted.
//
// Document thread while built; audio thread once in the graph (messages between blocks, processf in a block).
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace engine {
struct Context;
}

namespace kst::core {

/// The values of one command, with the larger buffer the node is to move its events into, or none.
class PreviewNoteArguments final : public engine::Arguments {
public:
    explicit PreviewNoteArguments(std::unique_ptr<engine::EventBufferBase> buffer) noexcept
        : mBuffer(std::move(buffer))
    {
    }

    /// Puts buffer in place of the one held and answers the one held; the record frees what it holds last.
    std::unique_ptr<engine::EventBufferBase> exchangeBuffer(std::unique_ptr<engine::EventBufferBase> buffer) noexcept
    {
        mBuffer.swap(buffer);
        return buffer;
    }

private:
    std::unique_ptr<engine::EventBufferBase> mBuffer;
};

class PreviewNotePlayerNode final : public ComponentNode {
public:
    /// The room of a new node's outport.
    static constexpr std::uint16_t INITIAL_CAPACITY = 64;
    /// The largest room a larger buffer brings.
    static constexpr std::uint16_t MAX_CAPACITY = 32768;

    /// Consumed, enabled until its first block, the outport empty with INITIAL_CAPACITY of room.
    explicit PreviewNotePlayerNode(EngineObjectInterface* object);

    /// The note outport, whatever the index.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// Always processf (none while disabled).
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Commands 0 to 7 (start, stop, raw MIDI, transpose, amplitude, pan, timbre, pressure) append one event;
    /// the component messages go to the base; other ids are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Empties a consumed outport and disables the node, telling its owner; then marks the events consumed.
    void processf(const engine::Context* context);

    const engine::EventBuffer<engine::NoteEvent>& getNotes() const noexcept;
    bool isConsumed() const noexcept { return mConsumed; }
    /// Commands the full outport dropped since the node was made.
    std::uint32_t getDroppedCount() const noexcept { return mDropped; }

private:
    /// An event outport whose buffer the node replaces by a larger one between blocks.
    class NoteOutport final : public engine::EventOutport {
    public:
        using engine::EventOutport::EventOutport;
        std::unique_ptr<engine::EventBufferBase> exchangeBuffer(std::unique_ptr<engine::EventBufferBase> buffer) noexcept;
    };

    engine::EventBuffer<engine::NoteEvent>& notes() noexcept;
    /// Moves the events into the larger buffer the arguments bring, if any.
    void takeLargerBuffer(engine::Arguments& arguments) noexcept;
    void append(std::uint32_t messageId, const engine::Arguments& arguments) noexcept;

    bool mConsumed = true;
    std::uint32_t mDropped = 0;
    NoteOutport mOutport;
};

} // namespace kst::core
