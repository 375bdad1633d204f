/*
 * Emits a document's float array as one event at the outport and hands arrays arriving at the
 * inport back to the document object. An arrival doesn't go straight to the outport: it is copied
 * into a spare block and sent to the component, which stores it and answers with a message
 * carrying the array and a fresh spare. That message marks the array as new, so the next processed
 * block emits it. The array size is fixed at construction, and every block exchanged is sized by
 * it.
 */
#include "engine/analysis/DataArrayComponentNode.h"

#include "engine/analysis/DataArrayComponent.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace kst::common_atoms {

namespace {

// Each event record starts with its int32 time, and the floats follow directly after it.
constexpr std::size_t TIME_BYTES = sizeof(std::int32_t);

/// The floats the ports carry for a data_size: none beyond what a generic event holds.
std::uint32_t floatsOf(DataArrayComponent& component)
{
    // The lower bound is tested first, so a negative size never reaches the unsigned cast, where
    // it would become huge.
    const std::int32_t size = component.getDataSize();
    if (size >= 1 && static_cast<std::uint32_t>(size) <= DataArrayComponentNode::MAX_FLOATS) {
        return static_cast<std::uint32_t>(size);
    }
    base::core::System::getErrorStream()->println(base::core::String(
        ("The data array component " + std::to_string(component.getObjectId()) + " has a data_size of " +
         std::to_string(size) + ", beyond the 1 to " + std::to_string(DataArrayComponentNode::MAX_FLOATS) +
         " floats an event carries: it gets no ports")
            .c_str()));
    return 0;
}

/// The outport's buffer: room for the carried entry, the document's array and many more.
std::unique_ptr<engine::EventBufferBase> eventsFor(std::uint32_t floats)
{
    // With no buffer, getOutport() returns null and chooseProcessFunc() offers no function, so
    // process() never dereferences the missing buffer.
    if (floats == 0) {
        return nullptr;
    }
    return engine::createEventBuffer(static_cast<std::int32_t>(0x8000u + 4u * floats),
                                     DataArrayComponentNode::EVENT_CAPACITY);
}

void* spareBlock(std::uint32_t floats)
{
    void* block = nullptr;
    if (posix_memalign(&block, 32, std::size_t{floats} * sizeof(float)) != 0 || block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

DataArrayComponentNode::DataArrayComponentNode(DataArrayComponent& component)
    : core::ComponentNode(&component), mFloats(floatsOf(component)), mOutport(eventsFor(mFloats))
{
    if (mFloats == 0) {
        return;
    }
    // The destructor doesn't run when a constructor throws, so the blocks made so far are freed
    // here. mSpareCount grows only after an allocation succeeds, so it counts exactly the blocks
    // to free.
    try {
        mData = DataArrayComponent::copyDataForEngine(component.getData(), mFloats);
        for (; mSpareCount < INITIAL_SPARE_BLOCKS; ++mSpareCount) {
            mSpares[mSpareCount] = spareBlock(mFloats);
        }
    } catch (...) {
        std::free(mData);
        for (std::uint32_t k = 0; k < mSpareCount; ++k) {
            std::free(mSpares[k]);
        }
        throw;
    }
    mDirty = mData != nullptr;
}

DataArrayComponentNode::~DataArrayComponentNode()
{
    std::free(mData);
    for (std::uint32_t k = 0; k < mSpareCount; ++k) {
        std::free(mSpares[k]);
    }
}

engine::Outport* DataArrayComponentNode::getOutport(std::uint32_t index)
{
    return index == 0 && mFloats != 0 ? &mOutport : nullptr;
}

void DataArrayComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        mInput = outport;
        updateProcessFunc(nullptr);
    }
}

void DataArrayComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != SET_DATA_MESSAGE) {
        core::ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    if (arguments == nullptr || arguments->getCount() < 2 || arguments->getTag(0) != engine::Arguments::INT32 ||
        arguments->getTag(1) != engine::Arguments::OWNED_BLOCK || mFloats == 0) {
        return;
    }
    // The count is in floats in this direction, while the message to the component counts bytes. A
    // null block passes with any count and leaves the node without an array.
    const std::int32_t floats = arguments->getInt32(0);
    // A block of another size would be read past its end or not to it: the node keeps what it has.
    if (arguments->getOwnedBlock(1) != nullptr && floats != static_cast<std::int32_t>(mFloats)) {
        return;
    }
    // The block replaced leaves with the record.
    mData = static_cast<float*>(arguments->exchangeOwnedBlock(1, mData));
    mDirty = mData != nullptr;
    // Each arrival uses up one spare, and the component's answer restores it here. Exchanging it
    // for null takes ownership from the record; when the spares are full, the block stays with the
    // record.
    if (arguments->getCount() >= 3 && arguments->getTag(2) == engine::Arguments::OWNED_BLOCK &&
        arguments->getOwnedBlock(2) != nullptr && mSpareCount < MAX_SPARE_BLOCKS &&
        floats == static_cast<std::int32_t>(mFloats)) {
        mSpares[mSpareCount++] = arguments->exchangeOwnedBlock(2, nullptr);
    }
    updateProcessFunc(nullptr);
}

engine::ProcessableAndProcessFunc DataArrayComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // Without an array of its own the node still passes on what arrives.
    return mFloats != 0 && (mData != nullptr || mInput != nullptr)
               ? engine::ProcessableAndProcessFunc::of(this, &DataArrayComponentNode::process)
               : engine::ProcessableAndProcessFunc();
}

void DataArrayComponentNode::process(const engine::Context*)
{
    engine::EventBufferBase& events = *mOutport.getBuffer();
    const std::size_t bytes = std::size_t{mFloats} * sizeof(float);
    if (mDirty && mData != nullptr) {
        // A new array at time 0 is the value in force from the block's start: no carried entry before it, whose
        // copy would cost as much as the array's own.
        mDirty = false;
        events.clear();
        if (void* record = events.appendRecord()) {
            const std::int32_t time = 0;
            std::memcpy(record, &time, TIME_BYTES);
            std::memcpy(static_cast<std::byte*>(record) + TIME_BYTES, mData, bytes);
        }
    } else {
        // Entry 0 carries the last array from earlier blocks.
        const std::uint16_t count = events.getCount();
        // With three entries, record 2 moves to slot 0 and the count drops to 1. A single entry is
        // only restamped below, and an empty buffer stays empty.
        if (count > 1) {
            std::memcpy(events.getRecord(0), events.getRecord(count - 1u), events.getElementSize());
            events.setCount(1);
        }
        if (count > 0) {
            events.setTime(0, engine::CARRIED_VALUE_TIME);
        }
    }
    emitArrivals();
}

void DataArrayComponentNode::emitArrivals()
{
    const auto* arrivals =
        mInput != nullptr ? static_cast<const engine::EventBufferBase*>(mInput->findBuffer()) : nullptr;
    const std::size_t bytes = std::size_t{mFloats} * sizeof(float);
    // Larger arrivals are accepted but cut to mFloats values; smaller ones would be read past
    // their end. For 4 floats a record needs at least 4 + 16 = 20 bytes.
    if (arrivals == nullptr || arrivals->getElementSize() < TIME_BYTES + bytes || getObject() == nullptr) {
        return;
    }
    for (std::uint32_t k = 0; k < arrivals->getCount(); ++k) {
        // The carried entry repeats what arrived in an earlier block.
        if (arrivals->getTime(k) == engine::CARRIED_VALUE_TIME) {
            continue;
        }
        // The spare is checked first, so no message is created without a block to fill; if
        // creation fails, the spare stays available.
        engine::Arguments* arguments = mSpareCount != 0 ? engine::Arguments::tryCreate() : nullptr;
        if (arguments == nullptr) {
            ++mDroppedArrivals;
            continue;
        }
        void* block = mSpares[--mSpareCount];
        std::memcpy(block, static_cast<const std::byte*>(arrivals->getRecord(k)) + TIME_BYTES, bytes);
        // A byte count, which the component divides by 4: 4 floats travel as 16.
        arguments->addInt32(static_cast<std::int32_t>(bytes));
        arguments->addOwnedBlock(block);
        if (!core::NodeManager::sendMessageToComponent(getObject(), SET_DATA_MESSAGE, arguments)) {
            ++mDroppedArrivals;
        }
    }
}

} // namespace kst::common_atoms
