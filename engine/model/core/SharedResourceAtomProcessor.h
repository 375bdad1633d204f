// engine/model/core/SharedResourceAtomProcessor.h — the processor a shared resource atom runs until its subclass
// brings one that does the work: its ports follow the layout it is built from, and processing does nothing.
// Built off the audio thread; processes on it, without locks or allocation.
#pragma once

#include "engine/graph/Context.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Processable.h"
#include "engine/graph/ProcessorPortLayout.h"

namespace kst::core {

class SharedResourceAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    /// Throws as createPorts does.
    explicit SharedResourceAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }

    /// The one process function, whatever the state.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// Reads no inport and writes no outport.
    void process(const engine::Context* context);
};

} // namespace kst::core
