// The MIDI provider's process-wide state: the input and output slots with their open counts, and the sender
// queue with the commands the sender performs.
#include "engine/midi/MidiProvider.h"

#include "base/core/BoundedPointerQueue.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/DummyMidiOutput.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiOutputQueue.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

namespace engine {

using MidiSystem::MidiInput;
using MidiSystem::MidiOutput;

namespace {

// Zeroed before main(). An input or output, once made, stays in its slot until the process ends. The reader
// publishes a new one with a release store; the acquire loads of getInput and getOutput pair with it.
std::atomic<MidiInput*> gInputs[MidiProvider::MAX_MIDI_DEVICES];
std::atomic<MidiOutput*> gOutputs[MidiProvider::MAX_MIDI_DEVICES];
// Changed by the reader (for the front end) and the document thread (for the routing's nodes), read by anyone;
// seq_cst read-modify-writes as the protocol asks.
std::atomic<std::int32_t> gInputOpenCounts[MidiProvider::MAX_MIDI_DEVICES];
std::atomic<std::int32_t> gOutputOpenCounts[MidiProvider::MAX_MIDI_DEVICES];
// The front end's own share of each count (its opens less its closes), changed by the reader alone: when its
// connection ends only this share goes, and the opens the routing's nodes hold stay.
std::atomic<std::int32_t> gFrontEndInputOpens[MidiProvider::MAX_MIDI_DEVICES];
std::atomic<std::int32_t> gFrontEndOutputOpens[MidiProvider::MAX_MIDI_DEVICES];
// Whole from the start: no queueing thread, the audio thread and its first command included, reaches the heap.
base::core::BoundedPointerQueue gSenderQueue(MidiProvider::SENDER_QUEUE_CAPACITY);
/// A batch of short messages with its own command record, in one block: queueing a batch takes one block, not a
/// record and a batch, and the pool's atomic steps cost more than the rest of queueing them.
struct BatchBlock {
    MidiSenderCommand command;
    MidiShortMessageBatch batch;
};
// The batches of short messages that wait for the sender, made whole from the start as the queue is: one block of
// 64 messages for every 32 of the queue's records, room for twice as many messages as the queue holds records.
base::core::FixedBlockPool gBatchPool(sizeof(BatchBlock),
                                      static_cast<std::int32_t>(MidiProvider::SENDER_QUEUE_CAPACITY / 32));
// Relaxed: a counter on its own.
std::atomic<std::int64_t> gDroppedSenderCommands{0};

/// A direct mapping added while its slot had no input.
struct WaitingMapping {
    std::int32_t slot;
    MidiEventProcessor* processor;
    bool early;

    bool operator==(const WaitingMapping&) const = default;
};
// Makes adding a mapping and making its slot's input one step each, so that a mapping is never left waiting
// for an input that already exists. The mappings change on the document thread, inputs are made by the reader.
std::mutex gWaitingMappingsLock;

/// Under gWaitingMappingsLock. Never destroyed: a list of mappings that goes at the process's end still takes its
/// mappings out.
std::vector<WaitingMapping>& waitingMappings()
{
    static auto* const waiting = new std::vector<WaitingMapping>();
    return *waiting;
}

/// Publishes the slot's new input with the mappings that waited for it; an input another thread published first
/// stays, and this one goes.
void installInput(std::int32_t slot, std::unique_ptr<MidiInput> input)
{
    const std::lock_guard lock(gWaitingMappingsLock);
    if (gInputs[slot].load(std::memory_order_acquire) != nullptr) {
        return;
    }
    std::erase_if(waitingMappings(), [&](const WaitingMapping& waiting) {
        if (waiting.slot != slot) {
            return false;
        }
        input->addMapping(*waiting.processor, waiting.early);
        return true;
    });
    gInputs[slot].store(input.release(), std::memory_order_release);
}

void freeData(MidiSenderCommand& command) noexcept
{
    if (command.data != nullptr) {
        base::core::poolFree(static_cast<std::size_t>(command.length) + 1, command.data);
        command.data = nullptr;
    }
}

void freeCommand(MidiSenderCommand* command) noexcept
{
    if (command->batch != nullptr) {
        // A batch's record is the start of the batch's block.
        command->~MidiSenderCommand();
        gBatchPool.free(command);
        return;
    }
    freeData(*command);
    command->~MidiSenderCommand();
    base::core::poolFree(sizeof(MidiSenderCommand), command);
}

/// A pool copy of the command, which takes its data block over; null (the data block freed) when no block can be
/// had: for a real-time caller, when the pool has none free; for others, when the heap fails as well.
template <bool REAL_TIME>
MidiSenderCommand* makeCommand(const MidiSenderCommand& command) noexcept
{
    void* block = nullptr;
    if constexpr (REAL_TIME) {
        block = base::core::poolTryAllocate(sizeof(MidiSenderCommand));
    } else {
        try {
            block = base::core::poolAllocate(sizeof(MidiSenderCommand));
        } catch (const std::bad_alloc&) {
        }
    }
    if (block == nullptr) {
        MidiSenderCommand dropped = command;
        freeData(dropped);
        return nullptr;
    }
    return new (block) MidiSenderCommand(command);
}

/// Queues a pool copy of the command, or drops and counts it when the pool or the queue has no room.
template <bool REAL_TIME>
bool queueCommand(const MidiSenderCommand& command) noexcept
{
    MidiSenderCommand* record = makeCommand<REAL_TIME>(command);
    if (record != nullptr && gSenderQueue.tryPush(record)) {
        return true;
    }
    if (record != nullptr) {
        freeCommand(record);
    }
    gDroppedSenderCommands.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void queueSlotCommand(MidiSenderCommand::Kind kind, std::int32_t slot)
{
    MidiSenderCommand command;
    command.kind = kind;
    command.slot = slot;
    MidiProvider::queueSenderCommand(command);
}

void perform(MidiSenderCommand& command)
{
    if (!MidiProvider::isSlot(command.slot)) {
        return;
    }
    MidiOutput* output = MidiProvider::getOutput(command.slot);
    MidiInput* input = MidiProvider::getInput(command.slot);
    switch (command.kind) {
    case MidiSenderCommand::SEND_DATA_BLOCK:
        if (output != nullptr && output->isOpen()) {
            output->sendSysex(command.data, command.length, command.time);
            // A queue owns the block from the call on; other outputs only read it during the call.
            if (output->isQueue()) {
                command.data = nullptr;
            }
        }
        break;
    case MidiSenderCommand::SEND_SHORT_MESSAGE:
        if (output != nullptr && output->isOpen()) {
            output->sendShortMessage(command.message, command.time);
        }
        break;
    case MidiSenderCommand::SEND_SHORT_MESSAGES:
        // As many single commands would: an output that fails on one message takes none of the rest.
        for (std::int32_t index = 0; index < command.length; ++index) {
            if (output != nullptr && output->isOpen()) {
                output->sendShortMessage(command.batch->messages[index], command.batch->times[index]);
            }
        }
        break;
    // A count's change and its command are two steps, so two threads' commands may come in either order: the
    // count as it stands now decides.
    case MidiSenderCommand::OPEN_OUTPUT:
        if (output != nullptr && gOutputOpenCounts[command.slot].load() > 0) {
            MidiProvider::openOutput(*output);
        }
        break;
    case MidiSenderCommand::CLOSE_OUTPUT:
        if (output != nullptr && gOutputOpenCounts[command.slot].load() <= 0) {
            MidiProvider::closeOutput(*output);
        }
        break;
    case MidiSenderCommand::OPEN_INPUT:
        if (input != nullptr && gInputOpenCounts[command.slot].load() > 0) {
            MidiProvider::openInput(*input);
        }
        break;
    case MidiSenderCommand::CLOSE_INPUT:
        if (input != nullptr && gInputOpenCounts[command.slot].load() <= 0) {
            MidiProvider::closeDevice(*input);
        }
        break;
    default:
        break;
    }
}

/// Takes the front end's share out of every slot's count and queues the command the new count calls for.
void forgetFrontEndOpens(std::atomic<std::int32_t>* counts, std::atomic<std::int32_t>* frontEndOpens, bool inputs)
{
    for (std::int32_t slot = 0; slot < MidiProvider::MAX_MIDI_DEVICES; ++slot) {
        const std::int32_t share = frontEndOpens[slot].exchange(0);
        if (share == 0) {
            continue;
        }
        const std::int32_t before = counts[slot].fetch_sub(share);
        const std::int32_t after = before - share;
        if (before > 0 && after <= 0) {
            queueSlotCommand(inputs ? MidiSenderCommand::CLOSE_INPUT : MidiSenderCommand::CLOSE_OUTPUT, slot);
        } else if (before <= 0 && after > 0) {
            // The front end had closed more than it opened; the nodes' opens count again.
            queueSlotCommand(inputs ? MidiSenderCommand::OPEN_INPUT : MidiSenderCommand::OPEN_OUTPUT, slot);
        }
    }
}

} // namespace

MidiInput* MidiProvider::getInput(std::int32_t slot) noexcept
{
    return isSlot(slot) ? gInputs[slot].load(std::memory_order_acquire) : nullptr;
}

MidiOutput* MidiProvider::getOutput(std::int32_t slot) noexcept
{
    return isSlot(slot) ? gOutputs[slot].load(std::memory_order_acquire) : nullptr;
}

std::int32_t MidiProvider::getInputOpenCount(std::int32_t slot) noexcept
{
    return isSlot(slot) ? gInputOpenCounts[slot].load() : 0;
}

std::int32_t MidiProvider::getOutputOpenCount(std::int32_t slot) noexcept
{
    return isSlot(slot) ? gOutputOpenCounts[slot].load() : 0;
}

void MidiProvider::openInputSlot(std::int32_t slot, const base::core::String& name, bool frontEnd)
{
    if (!isSlot(slot)) {
        return;
    }
    if (frontEnd) {
        gFrontEndInputOpens[slot].fetch_add(1);
    }
    if (gInputOpenCounts[slot].fetch_add(1) + 1 != 1) {
        return;
    }
    if (getInput(slot) == nullptr) {
        MidiSystem::DummyMidiApi& dummy = MidiSystem::getDummyMidiApi();
        MidiSystem::MidiApi& api = dummy.findKnownInputPort(name) ? static_cast<MidiSystem::MidiApi&>(dummy)
                                                                   : MidiSystem::getCoreMidiApi();
        installInput(slot, api.createInput(name, slot));
    }
    queueSlotCommand(MidiSenderCommand::OPEN_INPUT, slot);
}

void MidiProvider::openOutputSlot(std::int32_t slot, const base::core::String& name, bool frontEnd)
{
    if (!isSlot(slot)) {
        return;
    }
    if (frontEnd) {
        gFrontEndOutputOpens[slot].fetch_add(1);
    }
    if (gOutputOpenCounts[slot].fetch_add(1) + 1 != 1) {
        return;
    }
    openOutputDevice(name, slot, sCurrentProvider.load(std::memory_order_acquire));
    queueSlotCommand(MidiSenderCommand::OPEN_OUTPUT, slot);
}

void MidiProvider::closeInputSlot(std::int32_t slot, bool frontEnd)
{
    if (isSlot(slot) && frontEnd) {
        gFrontEndInputOpens[slot].fetch_sub(1);
    }
    if (isSlot(slot) && gInputOpenCounts[slot].fetch_sub(1) - 1 == 0) {
        queueSlotCommand(MidiSenderCommand::CLOSE_INPUT, slot);
    }
}

void MidiProvider::closeOutputSlot(std::int32_t slot, bool frontEnd)
{
    if (isSlot(slot) && frontEnd) {
        gFrontEndOutputOpens[slot].fetch_sub(1);
    }
    if (isSlot(slot) && gOutputOpenCounts[slot].fetch_sub(1) - 1 == 0) {
        queueSlotCommand(MidiSenderCommand::CLOSE_OUTPUT, slot);
    }
}

void MidiProvider::closeOpenInputSlots()
{
    forgetFrontEndOpens(gInputOpenCounts, gFrontEndInputOpens, true);
}

void MidiProvider::resetFrontEndState()
{
    closeOpenInputSlots();
    forgetFrontEndOpens(gOutputOpenCounts, gFrontEndOutputOpens, false);
    std::vector<std::unique_ptr<NoteInput>> removed;
    for (std::int32_t slot = 0; slot < MAX_MIDI_DEVICES; ++slot) {
        if (MidiInput* input = getInput(slot)) {
            std::lock_guard lock(getMidiInputLock());
            auto& noteInputs = input->getNoteInputs();
            std::move(noteInputs.begin(), noteInputs.end(), std::back_inserter(removed));
            noteInputs.clear();
        }
    }
    for (std::int32_t id = 0; id < NoteInputMergeSet::SIZE; ++id) {
        NoteInputMergeSet::set(id, false);
    }
    MidiSystem::DummyMidiApi& dummy = MidiSystem::getDummyMidiApi();
    MidiSystem::PortList inputs;
    MidiSystem::PortList outputs;
    dummy.listPorts(inputs, outputs);
    for (auto [isInput, ports] : {std::pair{true, &inputs}, std::pair{false, &outputs}}) {
        std::vector<base::core::String> names;
        for (const auto& port : *ports) {
            names.push_back(port->getOsName());
        }
        dummy.removePortNames(isInput, names);
    }
    setRawForwarding(false);
    performSenderCommands();
    // The slots empty as at the process's start: the next input starts from what a front end's first messages
    // make, and the direct mappings wait for the inputs again.
    {
        const std::lock_guard lock(gWaitingMappingsLock);
        for (std::int32_t slot = 0; slot < MAX_MIDI_DEVICES; ++slot) {
            std::unique_ptr<MidiInput> input(gInputs[slot].exchange(nullptr));
            if (input == nullptr) {
                continue;
            }
            for (const bool early : {true, false}) {
                for (MidiEventProcessor* processor : early ? input->mEarlyMappings : input->mLateMappings) {
                    waitingMappings().push_back({slot, processor, early});
                }
            }
            closeDevice(*input);
        }
    }
    for (std::int32_t slot = 0; slot < MAX_MIDI_DEVICES; ++slot) {
        if (std::unique_ptr<MidiOutput> output{gOutputs[slot].exchange(nullptr)}) {
            closeOutput(*output);
        }
    }
    std::unique_ptr<IncomingMidiEvent> event;
    while (takeIncomingMidiEvent(event)) {
    }
}

void MidiProvider::openOutputDevice(const base::core::String& name, std::int32_t slot, MidiProvider* provider)
{
    if (!isSlot(slot) || getOutput(slot) != nullptr) {
        return;
    }
    MidiSystem::DummyMidiApi& dummy = MidiSystem::getDummyMidiApi();
    std::unique_ptr<MidiOutput> output;
    if (dummy.findKnownOutputPort(name)) {
        // Dummy outputs send at once; the queue's thread sends each message at its time.
        output = std::make_unique<MidiSystem::MidiOutputQueue>(dummy.createOutput(name, slot, provider));
    } else {
        output = MidiSystem::getCoreMidiApi().createOutput(name, slot, provider);
    }
    installOutput(slot, std::move(output));
}

bool MidiProvider::installOutput(std::int32_t slot, std::unique_ptr<MidiOutput> output)
{
    if (!isSlot(slot)) {
        return false;
    }
    // The document thread (the routing's nodes) and the reader both make outputs: the first one published stays.
    MidiOutput* expected = nullptr;
    if (!gOutputs[slot].compare_exchange_strong(expected, output.get(), std::memory_order_acq_rel)) {
        return false;
    }
    output.release();
    return true;
}

void MidiProvider::addDirectMidiMapping(std::int32_t inputSlot, MidiEventProcessor& processor, bool early)
{
    if (!isSlot(inputSlot)) {
        return;
    }
    const std::lock_guard lock(gWaitingMappingsLock);
    if (MidiInput* input = getInput(inputSlot)) {
        input->addMapping(processor, early);
    } else {
        waitingMappings().push_back({inputSlot, &processor, early});
    }
}

void MidiProvider::removeDirectMidiMapping(std::int32_t inputSlot, MidiEventProcessor& processor, bool early)
{
    if (!isSlot(inputSlot)) {
        return;
    }
    const std::lock_guard lock(gWaitingMappingsLock);
    if (MidiInput* input = getInput(inputSlot)) {
        input->removeMapping(processor, early);
        return;
    }
    const WaitingMapping waiting{inputSlot, &processor, early};
    std::vector<WaitingMapping>& mappings = waitingMappings();
    if (const auto entry = std::ranges::find(mappings, waiting); entry != mappings.end()) {
        mappings.erase(entry);
    }
}

bool MidiProvider::queueSenderCommand(const MidiSenderCommand& command)
{
    return queueCommand<false>(command);
}

bool MidiProvider::queueShortMessageRtSafe(std::int32_t slot, std::int32_t message, std::int64_t time) noexcept
{
    MidiSenderCommand command;
    command.slot = slot;
    command.message = message;
    command.time = time;
    return queueCommand<true>(command);
}

bool MidiProvider::queueShortMessagesRtSafe(std::int32_t slot, const std::int32_t* messages,
                                            const std::int64_t* times, std::int32_t count) noexcept
{
    if (count <= 0 || count > MidiShortMessageBatch::CAPACITY) {
        return count == 0;
    }
    MidiShortMessageBatch* batch = claimShortMessageBatchRtSafe();
    if (batch == nullptr) {
        gDroppedSenderCommands.fetch_add(count, std::memory_order_relaxed);
        return false;
    }
    const auto length = static_cast<std::size_t>(count);
    std::memcpy(batch->messages, messages, length * sizeof(std::int32_t));
    std::memcpy(batch->times, times, length * sizeof(std::int64_t));
    return queueShortMessageBatchRtSafe(slot, batch, count);
}

MidiShortMessageBatch* MidiProvider::claimShortMessageBatchRtSafe() noexcept
{
    void* memory = gBatchPool.tryAllocate();
    return memory != nullptr ? &(new (memory) BatchBlock)->batch : nullptr;
}

bool MidiProvider::queueShortMessageBatchRtSafe(std::int32_t slot, MidiShortMessageBatch* batch,
                                                std::int32_t count) noexcept
{
    auto* block = reinterpret_cast<BatchBlock*>(reinterpret_cast<char*>(batch) - offsetof(BatchBlock, batch));
    block->command.batch = batch;
    if (count <= 0 || count > MidiShortMessageBatch::CAPACITY) {
        freeCommand(&block->command);
        return count == 0;
    }
    block->command.kind = MidiSenderCommand::SEND_SHORT_MESSAGES;
    block->command.slot = slot;
    block->command.length = count;
    if (gSenderQueue.tryPush(&block->command)) {
        return true;
    }
    freeCommand(&block->command);
    gDroppedSenderCommands.fetch_add(count, std::memory_order_relaxed);
    return false;
}

bool MidiProvider::queueDataBlockRtSafe(std::int32_t slot, std::uint8_t* data, std::int32_t length,
                                        std::int64_t time) noexcept
{
    MidiSenderCommand command;
    command.kind = MidiSenderCommand::SEND_DATA_BLOCK;
    command.slot = slot;
    command.length = data != nullptr ? length : 0;
    command.data = data;
    command.time = time;
    return queueCommand<true>(command);
}

std::int64_t MidiProvider::getDroppedSenderCommandCount() noexcept
{
    return gDroppedSenderCommands.load(std::memory_order_relaxed);
}

void MidiProvider::performSenderCommands()
{
    for (void* queued = nullptr; gSenderQueue.tryPop(queued);) {
        auto* command = static_cast<MidiSenderCommand*>(queued);
        perform(*command);
        freeCommand(command);
    }
}

} // namespace engine
