// engine/devices/ProxyPortComponentNodes.h — the nodes of proxy port components, which carry a signal across a
// generic module's boundary. Each keeps its port's type code and one proxy outport, its outport 0: it forwards to
// the outport connected to its inport 0, or, while nothing is, to a shared silent audio outport or a shared empty
// note outport, so a reader always finds a buffer. The node has no process function. An in-port proxy answers one
// outport of its port's type, an out-port proxy one inport of it; the root module connects the in-port proxy's
// inport itself, and resets every proxy's inport before it relinks.
//
// Document thread while the node is built; audio thread once it is in the graph (connections change between
// blocks).
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/PortTypeCode.h"

#include <cstdint>
#include <memory>

namespace engine {
class Outport;
}

namespace kst::core {

class ProxyPortComponentNode : public ComponentNode {
public:
    ~ProxyPortComponentNode() override;

    std::int32_t getPortTypeCode() const noexcept { return mPortTypeCode; }

    /// The proxy for index 0; null for any other index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Inport 0: the proxy forwards to outport, or to the idle outport for null. Other indices are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The proxy forwards to the idle outport: a proxy whose wire is gone reads silence or no notes.
    void resetInports() override;

protected:
    /// idle, shared and never written, outlives the node.
    ProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode,
                           std::unique_ptr<engine::Outport> proxy, engine::Outport& idle);

private:
    const std::int32_t mPortTypeCode;
    const std::unique_ptr<engine::Outport> mProxy;
    engine::Outport& mIdle;
};

/// Mono or stereo audio (codes 0 and 1); silent while unconnected.
class AudioProxyPortComponentNode : public ProxyPortComponentNode {
public:
    AudioProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode);
};

/// Notes (code 12) or note triggers (14); no events while unconnected.
class NotesProxyPortComponentNode : public ProxyPortComponentNode {
public:
    NotesProxyPortComponentNode(EngineObjectInterface* object, std::int32_t portTypeCode);
};

/// What components inside read of an in-port proxy: one outport of the port's type. Its inport is the module's to
/// connect, never a connection record's: the module wires it to its own input at every relink, and answers the
/// type that relinking leaves alone, so that a stray record cannot cut the module's input.
template <typename Base>
class ProxyInPortAnswers : public Base {
public:
    using Base::Base;

    std::uint32_t getNumOutports() const override { return 1; }
    std::uint32_t getOutportKind(std::uint32_t) const override
    {
        return static_cast<std::uint32_t>(this->getPortTypeCode());
    }
    std::uint32_t getInportKind(std::uint32_t) const override { return engine::NO_CONSUMER_PORT_CODE; }
};

/// What an out-port proxy offers its connection records: one inport of the port's type.
template <typename Base>
class ProxyOutPortAnswers : public Base {
public:
    using Base::Base;

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getInportKind(std::uint32_t) const override
    {
        return static_cast<std::uint32_t>(this->getPortTypeCode());
    }
};

class AudioProxyInPortComponentNode final : public ProxyInPortAnswers<AudioProxyPortComponentNode> {
public:
    using ProxyInPortAnswers::ProxyInPortAnswers;
};

class AudioProxyOutPortComponentNode final : public ProxyOutPortAnswers<AudioProxyPortComponentNode> {
public:
    using ProxyOutPortAnswers::ProxyOutPortAnswers;
};

class NotesProxyInPortComponentNode final : public ProxyInPortAnswers<NotesProxyPortComponentNode> {
public:
    using ProxyInPortAnswers::ProxyInPortAnswers;
};

class NotesProxyOutPortComponentNode final : public ProxyOutPortAnswers<NotesProxyPortComponentNode> {
public:
    using ProxyOutPortAnswers::ProxyOutPortAnswers;
};

/// The node of a proxy in-port component whose port has code: audio for 0 and 1, notes for 12 and 14, else none.
EngineObjectNode* newProxyInPortNode(EngineObjectInterface* object, std::int32_t portTypeCode);
/// The node of a proxy out-port component whose port has code: audio for 0 and 1, notes for 12, else none.
EngineObjectNode* newProxyOutPortNode(EngineObjectInterface* object, std::int32_t portTypeCode);

} // namespace kst::core
