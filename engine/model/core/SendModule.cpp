/*
 * Stores the send's delay in the model, then passes the same value on for the node.
 */
#include "engine/model/core/SendModule.h"

#include "engine/model/core/DelayMessageMaker.h"

namespace kst::core {

void SendModule::setOutputAlignmentCompensationDelay(std::int32_t value)
{
    SendModuleBase::setOutputAlignmentCompensationDelay(value);
    sendDelayMessage(getNode(), DELAY_MESSAGE, value);
}

} // namespace kst::core
