#include "engine/model/core/EngineObject.h"

#include "orrery/core/ClassDefinition.h"

#include <string>
#include <unordered_map>

namespace kst::core {

namespace {

// Installed at start-up, read when nodes are made: both on the document thread.
std::unordered_map<std::string, NodeFactory>& nodeFactories()
{
    static std::unordered_map<std::string, NodeFactory> factories;
    return factories;
}

} // namespace

void installNodeFactory(const char* qualifiedName, NodeFactory factory)
{
    if (factory == nullptr) {
        nodeFactories().erase(qualifiedName);
    } else {
        nodeFactories()[qualifiedName] = factory;
    }
}

EngineObject::~EngineObject()
{
    if (mNode == nullptr) {
        return;
    }
    if (NodeManager* manager = NodeManager::current()) {
        manager->queueDeleteNode(mNode);
    } else {
        delete mNode;
    }
}

EngineObjectNode* EngineObject::makeNodeIfMissing()
{
    if (mNode == nullptr) {
        mNode = instantiateNode();
        if (mNode != nullptr) {
            onNodeCreated();
        }
    }
    return mNode;
}

EngineObjectNode* EngineObject::instantiateNode()
{
    const auto& factories = nodeFactories();
    for (const orrery::core::ClassDefinition* type = getClassDefinition(); type != nullptr;
         type = type->getSuperClass()) {
        const auto found = factories.find(type->getQualifiedName().toUtf8());
        if (found != factories.end()) {
            return found->second(*this);
        }
    }
    return nullptr;
}

void EngineObject::handleNodeMessage(std::uint32_t, engine::Arguments*)
{
}

} // namespace kst::core
