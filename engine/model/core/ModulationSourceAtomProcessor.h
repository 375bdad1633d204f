// engine/model/core/ModulationSourceAtomProcessor.h — the processor of a modulation source atom. It computes
// nothing: what reaches its first inport is its signal, so its outport 0 is the outport connected to inport 0, or
// the shared constant-zero audio outport while that inport is unconnected; it offers no other outport. Readers
// that keep what outport 0 resolves to across blocks learn of every connect and disconnect through its listener,
// however the connection was made. Built off the audio thread; connected and read on it.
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

    /// Told, on the thread that connects, after every change of what outport 0 gives.
    class ConnectionListener {
    public:
        virtual void onSourceConnectionChanged() noexcept = 0;

    protected:
        ~ConnectionListener() = default;
    };
    /// Not owned; null for none. It must outlive the processor or be replaced first.
    void setConnectionListener(ConnectionListener* listener) noexcept { mListener = listener; }

    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;

private:
    ConnectionListener* mListener = nullptr;
};

} // namespace kst::core
