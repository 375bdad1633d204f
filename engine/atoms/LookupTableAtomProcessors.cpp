/*
 * Feeds a packed table to audio ports and holds the state shared by the three lookup-table kinds.
 * A table and mode arrive first through configure, later through handleMessage, and both end in
 * mTable and mMode. Only the indexed kind reads them here: process keeps the last selector value,
 * rowOf turns it into a row for the current table and mode, and that row's cells go out as
 * constants.
 */
#include "engine/atoms/LookupTableAtomProcessors.h"

#include "engine/atoms/CountedRecordMessage.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cstdint>

namespace kst::common_atoms {

LookupTableAtomProcessor::LookupTableAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

LookupTableAtomProcessor::~LookupTableAtomProcessor() = default;

void LookupTableAtomProcessor::configure(LookupTable* table, std::int32_t mode) noexcept
{
    // Plain assignment, where handleMessage goes through replaceRecord: nothing guards these two
    // fields, so the call has to come before processing starts.
    mTable = base::core::SmartPtr<LookupTable>(table);
    mMode = mode;
}

void LookupTableAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr) {
        return;
    }
    if (messageId == TABLE_MESSAGE) {
        // A message carrying the table already held changes nothing.
        if (LookupTable* table = nullptr; recordOf(*arguments, table) && table != mTable.get()) {
            replaceRecord(mTable, table);
        }
    } else if (messageId == WRAP_MODE_MESSAGE && core::hasFirstArgument(arguments, engine::Arguments::INT32)) {
        mMode = arguments->getInt32(0);
    }
}

std::int32_t LookupTableAtomProcessor::rowOf(std::int32_t x, std::int32_t rows, std::int32_t mode) noexcept
{
    if (rows <= 0) {
        return -1;
    }
    switch (mode) {
    case WRAP_MODE: {
        // In 64 bits: −INT32_MIN does not fit 32.
        const std::int64_t n = rows;
        const std::int64_t v = x;
        return static_cast<std::int32_t>(v >= 0 ? v % n : n - 1 - ((-v) % n));
    }
    case ZERO_MODE: return x < 0 || x >= rows ? -1 : x;
    case CLIP_MODE:
    // With 4 rows, 9 gives row 3 and -2 gives row 0.
    default: return x < 0 ? 0 : std::min(x, rows - 1);
    }
}

engine::ProcessableAndProcessFunc IndexedLookupTableAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return getNumOutports() > 0 ? engine::ProcessableAndProcessFunc::of(this, &IndexedLookupTableAtomProcessor::process)
                                : engine::ProcessableAndProcessFunc();
}

void IndexedLookupTableAtomProcessor::process(const engine::Context*)
{
    auto* selector = dynamic_cast<engine::EventInport*>(getInport(0));
    const engine::EventBufferBase* records = selector != nullptr ? selector->getBuffer() : nullptr;
    // The size check guards the cast below. Of records 2, 5, 1 in one block only the 1 counts, and
    // it holds for the whole block.
    if (records != nullptr && records->getElementSize() == sizeof(engine::IntEvent) && records->getCount() > 0) {
        mLastIndex = static_cast<const engine::IntEvent*>(records->getRecord(records->getCount() - 1u))->value;
    }
    const LookupTable* table = mTable.get();
    // mLastIndex stays unclamped and is mapped again each block, so a new table or mode acts
    // without a new record: 9 clips to row 3 of 4 rows, then selects row 9 once 12 rows arrive.
    const std::int32_t row = table != nullptr ? rowOf(mLastIndex, table->getRows(), mMode) : -1;
    const std::uint32_t outports = getNumOutports();
    for (std::uint32_t column = 0; column < outports; ++column) {
        auto* audio = dynamic_cast<engine::AudioOutport*>(getOutport(column));
        engine::AudioBuffer* output = audio != nullptr ? audio->getBuffer() : nullptr;
        if (output == nullptr) {
            continue;
        }
        // A row of 0 or more implies a table, since a null one gave -1 above.
        const double value = row >= 0 ? table->at(row, static_cast<std::int32_t>(column)) : 0.0;
        if (output->getSampleSize() == sizeof(double)) {
            auto* samples = reinterpret_cast<double*>(output->getSamples());
            // Four doubles fill the same 32 bytes as eight floats, and stride 0 marks the block
            // constant.
            for (std::uint32_t k = 0; k < 4; ++k) {
                samples[k] = value;
            }
            output->setStride(0);
        } else {
            output->setConstant(static_cast<float>(value));
        }
    }
}

} // namespace kst::common_atoms
