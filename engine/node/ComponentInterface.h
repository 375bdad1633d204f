// engine/node/ComponentInterface.h — what a component node asks of its component, a document object whose class
// the model generates above this module: its voice count and the node of its settings object. Both are asked on
// the document thread, while the node is built or refreshed and not yet in the graph.
#pragma once

#include <cstdint>

namespace kst::core {

class EngineObjectNode;

class ComponentInterface {
public:
    /// The number of voices the component's processing runs: that of its enclosing device when the component is
    /// effectively polyphonic, else 1.
    virtual std::int32_t computeVoiceCount() = 0;
    /// The node of the component's settings object, made on first use; null when it has none.
    virtual EngineObjectNode* makeSettingsNode() = 0;

protected:
    ComponentInterface() = default;
    ~ComponentInterface() = default;
};

} // namespace kst::core
