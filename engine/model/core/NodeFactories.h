// engine/model/core/NodeFactories.h — a domain's node factories installed from one table at start-up.
// Document thread, before any document is read.
#pragma once

#include "engine/model/core/EngineObject.h"

#include <initializer_list>

namespace kst::core {

/// A class's qualified name with the node factory a domain installs for it.
struct NamedNodeFactory {
    const char* qualifiedName;
    NodeFactory factory;
};

/// A node factory that makes a Node naming the object, for a Node whose constructor takes just that.
template <typename Node>
EngineObjectNode* newNodeOf(EngineObject& object)
{
    return new Node(&object);
}

/// installNodeFactory for each row, in order.
void installNodeFactories(std::initializer_list<NamedNodeFactory> factories);

} // namespace kst::core
