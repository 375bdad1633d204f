#include "engine/model/core/TriggerProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <cstring>

namespace kst::core {

void TriggerProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == FIRE_MESSAGE) {
        mFired = true;
    } else if (messageId == VALUE_MESSAGE && arguments != nullptr && arguments->getCount() > 0 &&
               arguments->getTag(0) == engine::Arguments::INT32) {
        mValue = static_cast<std::uint8_t>(arguments->getInt32(0) & 0x7F);
    }
}

engine::ProcessableAndProcessFunc TriggerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &TriggerProcessor::process);
}

void TriggerProcessor::process(const engine::Context*)
{
    auto* outport = dynamic_cast<engine::EventOutport*>(getOutport(0));
    engine::EventBufferBase* events = outport != nullptr ? outport->getBuffer() : nullptr;
    if (events == nullptr) {
        return;
    }
    events->clear();
    if (mFired) {
        mFired = false;
        if (void* record = events->appendRecord()) {
            std::memset(record, 0, events->getElementSize());   // time 0, and no payload left from before
        }
    }
}

} // namespace kst::core
