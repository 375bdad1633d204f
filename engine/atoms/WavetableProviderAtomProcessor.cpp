/*
 * Writes the wavetable records block by block and keeps the data they point to alive. A message
 * swaps mData and the two publishing flags; process then carries the last record over and, if
 * there is something to publish, appends one for mData. References move along with the records,
 * from mData to mNewest to mCarried, so old data is let go only after its record has been
 * overwritten.
 */
#include "engine/atoms/WavetableProviderAtomProcessor.h"

#include "engine/atoms/CountedRecordMessage.h"
#include "engine/sampling/WavetableData.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <cstring>

namespace kst::common_atoms {

namespace {

/// Record 0 := the last record at CARRIED_VALUE_TIME, the only one left.
void carryLastOver(engine::EventBufferBase& records) noexcept
{
    const std::uint16_t count = records.getCount();
    if (count == 0) {
        return;
    }
    // With a single record, source and destination would be the same memory, which memcpy does not
    // allow, and there is nothing to move.
    if (count > 1) {
        std::memcpy(records.getRecord(0), records.getRecord(count - 1u), records.getElementSize());
        records.setCount(1);
    }
    records.setTime(0, engine::CARRIED_VALUE_TIME);
}

} // namespace

WavetableProviderAtomProcessor::WavetableProviderAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    if (engine::EventBufferBase* buffer = records()) {
        buffer->clear();
        if (void* record = buffer->appendRecord()) {
            std::memset(record, 0, sizeof(Record));
        }
        // With the one zeroed record present this just stamps the carried time on it.
        carryLastOver(*buffer);
    }
}

// The data goes where the processor is deleted: on the document thread, by its list or RetiredProcessors.
WavetableProviderAtomProcessor::~WavetableProviderAtomProcessor() = default;

void WavetableProviderAtomProcessor::setData(core::WavetableData* data) noexcept
{
    mData = data;
    mPublishing = data != nullptr;
}

engine::EventBufferBase* WavetableProviderAtomProcessor::records() const noexcept
{
    auto* outport = dynamic_cast<engine::EventOutport*>(const_cast<WavetableProviderAtomProcessor*>(this)->getOutport(0));
    engine::EventBufferBase* buffer = outport != nullptr ? outport->getBuffer() : nullptr;
    // The size check guards the casts and writes below, which treat the buffer's memory as Record.
    return buffer != nullptr && buffer->getElementSize() == sizeof(Record) ? buffer : nullptr;
}

void WavetableProviderAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != DATA_MESSAGE || arguments == nullptr) {
        return;
    }
    core::WavetableData* data = nullptr;
    if (!recordOf(*arguments, data) || data == mData.get()) {
        return;
    }
    replaceRecord(mData, data);
    // Publishing follows the data, so a wavetable loaded after the processor was built is published too.
    mPublishNone = data == nullptr && mPublishing;
    // Set last, because the line above asks whether publishing was on before this message.
    mPublishing = data != nullptr;
}

engine::ProcessableAndProcessFunc WavetableProviderAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &WavetableProviderAtomProcessor::process);
}

void WavetableProviderAtomProcessor::process(const engine::Context*)
{
    engine::EventBufferBase* buffer = records();
    if (buffer == nullptr) {
        return;
    }
    carryLastOver(*buffer);
    // Record 0 now names the newest record's data; the data only the record before it named can go.
    if (mCarried.get() != mNewest.get()) {
        // If A is replaced by B, the first block with B carries A's record over and holds A here;
        // the next block carries B's and lets A go.
        replaceRecord(mCarried, mNewest.get());
    }
    if (!mPublishing && !mPublishNone) {
        return;
    }
    mPublishNone = false;
    auto* record = static_cast<Record*>(buffer->appendRecord());
    if (record == nullptr) {
        return;
    }
    const core::WavetableData* data = mData.get();
    *record = Record{0, data != nullptr ? data->getTableCount() : 0, data != nullptr ? data->getCycleSize() : 0, 0,
                     data != nullptr ? data->getSamples().data() : nullptr};
    if (mNewest.get() != mData.get()) {
        replaceRecord(mNewest, mData.get());
    }
}

} // namespace kst::common_atoms
