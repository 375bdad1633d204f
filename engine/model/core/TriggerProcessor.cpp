/*
 * Latches fire messages in a flag and turns the flag into one event when the next block is
 * processed. The constructor finds the outport, handleMessage sets the flag, and process empties
 * the buffer and uses the flag up.
 */
#include "engine/model/core/TriggerProcessor.h"

#include "engine/graph/EventBuffer.h"

#include <cstring>

namespace kst::core {

TriggerProcessor::TriggerProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // The layout is fixed from here on: the outport is found once, not every block.
    mOutport = dynamic_cast<engine::EventOutport*>(getOutport(0));
}

void TriggerProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == FIRE_MESSAGE) {
        mFired = true;
    } else if (messageId == VALUE_MESSAGE && arguments != nullptr && arguments->getCount() > 0 &&
               arguments->getTag(0) == engine::Arguments::INT32) {
        // The mask leaves 0 to 127: 130 is kept as 2, and -1 as 127.
        mValue = static_cast<std::uint8_t>(arguments->getInt32(0) & 0x7F);
    }
}

engine::ProcessableAndProcessFunc TriggerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &TriggerProcessor::process);
}

void TriggerProcessor::process(const engine::Context*)
{
    engine::EventBufferBase* events = mOutport != nullptr ? mOutport->getBuffer() : nullptr;
    // Returning here leaves mFired set, so the fire waits for a block that has a buffer.
    if (events == nullptr) {
        return;
    }
    events->clear();
    if (mFired) {
        // Reset before the append: if appendRecord gives null, this fire is dropped and not
        // repeated in a later block.
        mFired = false;
        if (void* record = events->appendRecord()) {
            std::memset(record, 0, events->getElementSize());   // time 0, and no payload left from before
        }
    }
}

} // namespace kst::core
