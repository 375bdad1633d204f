/*
 * Turns each message of the front end into one note event, which stays readable for one block.
 * Between blocks handleMessage takes any larger buffer a message brings and appends the event; in
 * a block processf leaves fresh events standing and clears those the block before has played. The
 * two meet in mConsumed, set at the end of a block and reset by the next message.
 */
#include "engine/notes/PreviewNotePlayerNode.h"

#include "engine/notes/PreviewNotePlayer.h"

#include "base/core/Assert.h"

#include <cmath>

namespace kst::core {

namespace {

using engine::NoteEvent;
using NoteBuffer = engine::EventBuffer<NoteEvent>;

/// Whether arguments hold a command's three values: two int32, then a float (an int32 for raw MIDI).
bool isCommand(std::uint32_t messageId, const engine::Arguments* arguments) noexcept
{
    const engine::Arguments::Tag third =
        messageId == PreviewNotePlayer::SEND_MIDI_MESSAGE ? engine::Arguments::INT32 : engine::Arguments::FLOAT;
    // The count is checked before the tags, so that no tag is read beyond the values present.
    const bool complete = arguments != nullptr && arguments->getCount() >= 3 &&
                          arguments->getTag(0) == engine::Arguments::INT32 &&
                          arguments->getTag(1) == engine::Arguments::INT32 && arguments->getTag(2) == third;
    BASE_ASSERT(complete, "A preview command without its three values");
    return complete;
}

// Packs the three bytes into one integer, the status lowest: 0x90, 60, 100 becomes 0x643C90 on
// channel 0.
NoteEvent midiEvent(std::int32_t status, std::int32_t data1, std::int32_t data2) noexcept
{
    // System messages belong to no channel.
    const std::int32_t channel = (status & 0xF0) == 0xF0 ? 0 : status & 0xF;
    const std::int32_t message = (status & 0xFF) | ((data1 << 8) & 0xFF00) | ((data2 << 16) & 0xFF0000);
    return NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, message);
}

} // namespace

std::unique_ptr<engine::EventBufferBase>
PreviewNotePlayerNode::NoteOutport::exchangeBuffer(std::unique_ptr<engine::EventBufferBase> buffer) noexcept
{
    // The old buffer gets its new owner before mBuffer is overwritten; afterwards no pointer to it
    // would be left.
    std::unique_ptr<engine::EventBufferBase> held(getBuffer());
    mBuffer = buffer.release();
    return held;
}

PreviewNotePlayerNode::PreviewNotePlayerNode(EngineObjectInterface* object)
    : ComponentNode(object), mOutport(std::make_unique<NoteBuffer>(INITIAL_CAPACITY))
{
}

engine::Outport* PreviewNotePlayerNode::getOutport(std::uint32_t)
{
    return &mOutport;
}

engine::ProcessableAndProcessFunc PreviewNotePlayerNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &PreviewNotePlayerNode::processf);
}

const NoteBuffer& PreviewNotePlayerNode::getNotes() const noexcept
{
    return *mOutport.getEvents<NoteEvent>();
}

NoteBuffer& PreviewNotePlayerNode::notes() noexcept
{
    return *mOutport.getEvents<NoteEvent>();
}

void PreviewNotePlayerNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId > PreviewNotePlayer::UPDATE_NOTE_PRESSURE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    // The first message after a block removes the events already played, so that they don't sound
    // twice. The node may still be enabled here, since it disables itself only in a block that
    // brought nothing new.
    if (mConsumed) {
        notes().clear();
        mConsumed = false;
        if (isDisabled()) {
            setDisabled(false);
            updateProcessFunc(this);
        }
    }
    // The buffer is taken before the append, so that the very command that brings it finds room.
    if (arguments != nullptr) {
        takeLargerBuffer(*arguments);
    }
    if (isCommand(messageId, arguments)) {
        append(messageId, *arguments);
    }
}

void PreviewNotePlayerNode::takeLargerBuffer(engine::Arguments& arguments) noexcept
{
    auto* growth = dynamic_cast<PreviewNoteArguments*>(&arguments);
    if (growth == nullptr) {
        return;
    }
    std::unique_ptr<engine::EventBufferBase> larger = growth->exchangeBuffer(nullptr);
    // The element size is checked ahead of the static_cast below. A refused buffer goes back into
    // the record, which frees it.
    if (larger == nullptr || larger->getElementSize() != sizeof(NoteEvent) ||
        larger->getCapacity() <= notes().getCapacity()) {
        growth->exchangeBuffer(std::move(larger));
        return;
    }
    auto& target = static_cast<NoteBuffer&>(*larger);
    // The events are copied before the exchange, because notes() answers the new buffer after it.
    const NoteBuffer& held = notes();
    for (std::uint32_t index = 0; index < held.getCount(); ++index) {
        target.add(held[index]);
    }
    growth->exchangeBuffer(mOutport.exchangeBuffer(std::move(larger)));
}

void PreviewNotePlayerNode::append(std::uint32_t messageId, const engine::Arguments& arguments) noexcept
{
    const std::int32_t first = arguments.getInt32(0);
    const std::int32_t second = arguments.getInt32(1);
    NoteEvent event;
    if (messageId == PreviewNotePlayer::SEND_MIDI_MESSAGE) {
        event = midiEvent(first, second, arguments.getInt32(2));
    } else {
        const float value = arguments.getFloat(2);
        if (std::isnan(value)) {
            // No range holds it: a voice given it would sound nothing but noise.
            ++mDropped;
            return;
        }
        // Start and stop are kinds 0 and 1; the expressions follow raw MIDI's message id one kind lower.
        const auto kind = static_cast<std::int32_t>(messageId <= PreviewNotePlayer::STOP_PLAYING_NOTE_MESSAGE
                                                        ? messageId
                                                        : messageId - 1);
        // Channel and key wrap and do not clamp: channel 17 becomes 1 and key 128 becomes 0.
        // Transpose, message 3, is kind 2 here.
        event = NoteEvent(0, kind, first & 0xF, second & 0x7F, NoteEvent::clampExpressionValue(kind, value));
    }
    if (!notes().add(event)) {
        ++mDropped;
    }
}

void PreviewNotePlayerNode::processf(const engine::Context*)
{
    // Still consumed means that no message came since the last block. A new node starts this way,
    // so its first block disables it if nothing was sent.
    if (mConsumed) {
        notes().clear();
        if (!isDisabled()) {
            setDisabled(true);
            updateProcessFunc(this);
        }
    }
    mConsumed = true;
}

} // namespace kst::core
