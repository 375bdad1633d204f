// engine/atoms/DynamicPortsAtomProcessor.h — the base of atom processors whose ports follow the atom's port
// layout: the dynamic-ports processor of the graph, its port creation left as it is, so that atom processors
// share one place to grow what atoms add to it.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"

namespace kst::core {

class DynamicPortsAtomProcessor : public engine::DynamicPortsProcessor {
public:
    void createPorts(const engine::ProcessorPortLayout& layout) override
    {
        engine::DynamicPortsProcessor::createPorts(layout);
    }
};

} // namespace kst::core
