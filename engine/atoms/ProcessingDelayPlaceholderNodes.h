// engine/atoms/ProcessingDelayPlaceholderNodes.h — the nodes of the processing-delay placeholders: inport 0 the
// signal (stereo audio, or note events), passed on without a copy through the proxy outport 0; inport 1 the
// latency source (integer events), whose last value each block, when it lies in 0..65535, goes to the
// component as node message 0. Unconnected, inport 0 leaves the proxy on the shared silent stereo or empty note
// outport.
//
// Made on the document thread; connected, run and reporting on the audio thread without locks or allocation
// (the report's record comes from the realtime pool; a full queue drops it, and the next block reports again).
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>

namespace kst::common_atoms {

/// Proxy the outport kind (engine::ProxyAudioOutport or engine::ProxyEventOutport), SIGNAL_KIND its port code.
template <class Proxy, std::uint32_t SIGNAL_KIND>
class ProcessingDelayPlaceholderNode : public core::ComponentNode {
public:
    static constexpr std::uint32_t LATENCY_INPORT = 1;
    static constexpr std::uint32_t LATENCY_KIND = 13;
    static constexpr std::uint32_t NO_PORT_KIND = 30;
    static constexpr std::int32_t MAX_REPORTED_LATENCY = 65535;

    explicit ProcessingDelayPlaceholderNode(core::EngineObjectInterface* object);

    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 1; }
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override { return index == 0 ? SIGNAL_KIND : NO_PORT_KIND; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mProxy : nullptr; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    const engine::Outport* getLatencySource() const noexcept { return mLatencySource; }

private:
    /// What the proxy forwards with no signal connected.
    static engine::Outport* idleSource() noexcept;

    Proxy mProxy;
    const engine::Outport* mLatencySource = nullptr;
};

class AudioProcessingDelayPlaceholderComponentNode final
    : public ProcessingDelayPlaceholderNode<engine::ProxyAudioOutport, 1> {
public:
    using ProcessingDelayPlaceholderNode::ProcessingDelayPlaceholderNode;
};

class NoteProcessingDelayPlaceholderComponentNode final
    : public ProcessingDelayPlaceholderNode<engine::ProxyEventOutport, 12> {
public:
    using ProcessingDelayPlaceholderNode::ProcessingDelayPlaceholderNode;
};

} // namespace kst::common_atoms
