/*
 * Answers each request for outport 0 from the current state of inport 0, so no connection is
 * cached here. The two connection hooks tell the listener when that answer has to be asked for
 * again.
 */
#include "engine/model/core/ModulationSourceAtomProcessor.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

namespace kst::core {

engine::Outport* ModulationSourceAtomProcessor::getOutport(std::uint32_t index)
{
    if (index != 0) {
        return nullptr;
    }
    const engine::Inport* inport = getInport(0);
    if (inport == nullptr || !inport->isConnected()) {
        return engine::AudioOutport::getSilentOutport(1);
    }
    // Handed on for readers to connect to, never written through: the outport stays its own processor's.
    return const_cast<engine::Outport*>(inport->getOutport());
}

void ModulationSourceAtomProcessor::onInportConnected(std::uint32_t index)
{
    // The base class handles the change first, so the listener is called only once that is done;
    // other inports never reach it.
    DynamicPortsProcessor::onInportConnected(index);
    if (index == 0 && mListener != nullptr) {
        mListener->onSourceConnectionChanged();
    }
}

void ModulationSourceAtomProcessor::onInportDisconnected(std::uint32_t index)
{
    DynamicPortsProcessor::onInportDisconnected(index);
    if (index == 0 && mListener != nullptr) {
        mListener->onSourceConnectionChanged();
    }
}

} // namespace kst::core
