// engine/model/core/ModulationSourceAtomProcessor.h — the processor of a modulation source atom. It computes
// nothing: what reaches its first inport is its signal, so its outport 0 is the outport connected to inport 0, or
// the shared constant-zero audio outport while that inport is unconnected; it offers no other outport. Built off
// the audio thread; connected and read on it.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::core {

class ModulationSourceAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    /// The ports of the layout; throws as createPorts does.
    explicit ModulationSourceAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }

    /// Index 0: the outport inport 0 is connected to, else the shared silent mono outport; null otherwise.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The layout's own outports are never handed out, so they hold no buffer.
    std::uint32_t getOutportBufferSize(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
};

} // namespace kst::core
