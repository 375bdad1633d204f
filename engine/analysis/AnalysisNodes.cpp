#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/graph/Arguments.h"

#include <cstring>

namespace kst::core {

void EngineSharedMemoryHelperNode::refresh()
{
    ComponentNode::refresh();
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(getObject())) {
        mSlotAddress = helper->resolveSlotAddress();
    }
}

void EngineSharedMemoryHelperNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == EngineSharedMemoryHelper::SLOT_ADDRESS_MESSAGE) {
        mSlotAddress = arguments != nullptr && arguments->getCount() > 0 ? arguments->getPointer(0) : nullptr;
        return;
    }
    ComponentNode::handleMessage(messageId, arguments);
}

void CyclicBufferAnalysisComponentNode::setSharedBuffer(void* buffer, std::int32_t capacity) noexcept
{
    const bool usable = buffer != nullptr && capacity > 0;
    mBuffer = usable ? static_cast<unsigned char*>(buffer) : nullptr;
    mCapacity = usable ? capacity : 0;
    mPosition = 0;
}

void CyclicBufferAnalysisComponentNode::publish(std::int16_t value) noexcept
{
    if (!isPublishing()) {
        return;
    }
    // The front end maps the same bytes: plain copies, no alignment assumed of its layout.
    std::memcpy(mBuffer + sizeof(std::int32_t) + sizeof(std::int16_t) * static_cast<std::size_t>(mPosition), &value,
                sizeof value);
    std::memcpy(mBuffer, &mPosition, sizeof mPosition);
    mPosition = mPosition + 1 < mCapacity ? mPosition + 1 : 0;
}

void installAnalysisNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_shared_memory_helper", newNodeOf<EngineSharedMemoryHelperNode>},
        {"kestrel_core.cyclic_buffer_analysis_component", newNodeOf<CyclicBufferAnalysisComponentNode>},
    });
}

} // namespace kst::core
