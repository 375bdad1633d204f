#include "engine/model/core/EngineObject.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/node/UnwiredInportReport.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kst::core {

namespace {

// Installed at start-up, read when nodes are made: both on the document thread. Keyed as the classes name
// themselves, so that a lookup converts no name.
std::unordered_map<base::core::String, NodeFactory>& nodeFactories()
{
    static std::unordered_map<base::core::String, NodeFactory> factories;
    return factories;
}

/// The objects counted in by countObjectToTellWhatGoes. Document threads; relaxed: a count on its own, which
/// each session's thread changes and reads only for its own objects' sake.
std::atomic<std::int64_t>& objectsToTellWhatGoes()
{
    static std::atomic<std::int64_t> count{0};
    return count;
}

/// Whether a node's deletion must walk what goes with it: an object counted in, or a weak link anywhere, whose
/// holder may keep the node of an object that goes.
bool mayTellWhatGoes()
{
    return objectsToTellWhatGoes().load(std::memory_order_relaxed) != 0 ||
        orrery::core::ModelObject::areObjectsWeaklyHeld();
}

/// Whether only owner holds child: by its relationship, and for a node that owner's node holds, by that hold too.
bool onlyOwnerHolds(const orrery::core::ModelObject& owner, const orrery::core::ModelObject& child)
{
    const std::int32_t count = child.getRefCount();
    const auto* holder = dynamic_cast<const EngineObject*>(&owner);
    return count == 1 || (count == 2 && holder != nullptr && holder->holdsNodeOf(child));
}

/// object, then its descendants: an engine object hears beforeNodeGoesWith(going), and the weak links that name
/// an object that goes let go of it. An object goes with its owner when only its owner holds it; one held
/// elsewhere too lives on, with what it owns, and its links stay. Every level's children in the one buffer, so
/// that a large tree costs no allocation per object.
void tellWhatGoesWith(orrery::core::ModelObject& object, const EngineObject& going, bool goes,
                      std::vector<orrery::core::ModelObject*>& children)
{
    if (goes) {
        object.leaveWeakHolders();
    }
    if (auto* engineObject = dynamic_cast<EngineObject*>(&object)) {
        engineObject->beforeNodeGoesWith(going);
    }
    const std::size_t begin = children.size();
    object.collectChildren(children);
    const std::size_t end = children.size();
    for (std::size_t index = begin; index < end; ++index) {
        orrery::core::ModelObject& child = *children[index];
        tellWhatGoesWith(child, going, goes && onlyOwnerHolds(object, child), children);
    }
    children.resize(begin);
}

} // namespace

void installNodeFactory(const char* qualifiedName, NodeFactory factory)
{
    if (factory == nullptr) {
        nodeFactories().erase(base::core::String(qualifiedName));
    } else {
        nodeFactories()[base::core::String(qualifiedName)] = factory;
    }
}

void installNodeFactories(std::initializer_list<NamedNodeFactory> factories)
{
    for (const NamedNodeFactory& row : factories) {
        installNodeFactory(row.qualifiedName, row.factory);
    }
}

bool EngineObject::prepareForDeletion()
{
    if (mNode == nullptr || mNodeEmbedded || NodeManager::isDeletingReleasedNodes()) {
        return EngineObjectBase::prepareForDeletion();
    }
    if (NodeManager* manager = NodeManager::current()) {
        queueNodeDeletion(*manager);
        return false;
    }
    if (NodeManager* running = NodeManager::areNodeEditsEnabled() ? NodeManager::running() : nullptr) {
        // Outside an action while an engine runs the node: deleting now would leave the node on freed memory.
        if (!mayTellWhatGoes()) {
            postNodeDeletion(*running);
            return false;
        }
        // What goes with it queues its records as in an action, in a batch of their own unless one is open, so
        // that they reach the graph before the delete record.
        const bool open = running->hasOpenBatch();
        if (!open) {
            running->beginBatch();
        }
        {
            const NodeManager::CurrentScope scope(running);
            queueNodeDeletion(*running);
        }
        if (!open) {
            running->publishBatch();
        }
        return false;
    }
    // No engine: the node stays with the list that holds it.
    mNode = nullptr;
    return EngineObjectBase::prepareForDeletion();
}

void EngineObject::postNodeDeletion(NodeManager& running)
{
    leaveWeakHolders();
    running.postDeleteNode(this, mNode);
}

void EngineObject::countObjectToTellWhatGoes(int delta) noexcept
{
    objectsToTellWhatGoes().fetch_add(delta, std::memory_order_relaxed);
}

void EngineObject::queueNodeDeletion(NodeManager& manager)
{
    if (!mNode->isDeletionQueued() && mayTellWhatGoes()) {
        std::vector<orrery::core::ModelObject*> children;
        tellWhatGoesWith(*this, *this, true, children);
    }
    manager.queueDeleteNode(this, mNode);
}

EngineObjectNode* EngineObject::nodeOf(orrery::core::ModelObject* object)
{
    auto* engineObject = dynamic_cast<EngineObject*>(object);
    return engineObject != nullptr ? engineObject->makeNodeIfMissing() : nullptr;
}

EngineObjectNode* EngineObject::initializedNodeOf(orrery::core::ModelObject* object)
{
    auto* engineObject = dynamic_cast<EngineObject*>(object);
    if (engineObject == nullptr) {
        return nullptr;
    }
    const bool hadNode = engineObject->getNode() != nullptr;
    EngineObjectNode* node = engineObject->makeNodeIfMissing();
    if (node != nullptr && !hadNode) {
        node->initialize();
    }
    return node;
}

EngineObjectNode* EngineObject::makeNodeIfMissing()
{
    if (mNode == nullptr) {
        mNode = instantiateNode();
        if (mNode != nullptr) {
            // The node manager finds the object to delete after the node's release through the node.
            BASE_ASSERT(mNode->getObject() == this, "A node must name the object that made it");
            mNode->refresh();
            onNodeCreated(mNode);
        }
    }
    return mNode;
}

void EngineObject::adoptEmbeddedNode(EngineObjectNode* node)
{
    BASE_ASSERT(mNode == nullptr && node != nullptr && node->getObject() == this,
                "An embedded node must name its object, which has no node yet");
    if (mNode != nullptr || node == nullptr) {
        return;
    }
    mNode = node;
    mNodeEmbedded = true;
    mNode->refresh();
    onNodeCreated(mNode);
}

void EngineObject::onNodeCreated(EngineObjectNode*) {}

bool EngineObject::isActiveInEngine() const
{
    if (const auto* owner = dynamic_cast<const EngineObject*>(getOwner())) {
        return owner->isActiveInEngine();
    }
    return true;
}

EngineObjectNode* EngineObject::instantiateNode()
{
    const auto& factories = nodeFactories();
    for (const orrery::core::ClassDefinition* type = getClassDefinition(); type != nullptr;
         type = type->getSuperClass()) {
        const auto found = factories.find(type->getQualifiedName());
        if (found != factories.end()) {
            return found->second(*this);
        }
    }
    return nullptr;
}

void EngineObject::valueSetByClient(orrery::core::AttributeDefinition& attribute, std::uint32_t messageId)
{
    if (mNode == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    if (auto* int32 = dynamic_cast<orrery::core::Int32AttributeDefinition*>(&attribute)) {
        arguments->addInt32(int32->getValue(*this));
    } else if (auto* wide = dynamic_cast<orrery::core::Int64AttributeDefinition*>(&attribute)) {
        arguments->addInt64(wide->getValue(*this));
    } else if (auto* flag = dynamic_cast<orrery::core::BoolAttributeDefinition*>(&attribute)) {
        arguments->addBool(flag->getValue(*this));
    } else if (auto* single = dynamic_cast<orrery::core::FloatAttributeDefinition*>(&attribute)) {
        arguments->addFloat(single->getValue(*this));
    } else if (auto* number = dynamic_cast<orrery::core::DoubleAttributeDefinition*>(&attribute)) {
        arguments->addDouble(number->getValue(*this));
    } else if (auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(&attribute);
               enumeration != nullptr && enumeration->getValue(*this) != nullptr) {
        // Nodes switch on the value's integer; the audio thread never looks into the model's value objects.
        arguments->addInt32(enumeration->getValue(*this)->getValue());
    } else {
        // The schema gave a message to a kind of value no node message carries: the value stays stored.
        delete arguments;
        base::core::System::getErrorStream()->println(base::core::String("No node message carries the value of ") +
                                                      attribute.getName());
        return;
    }
    sendMessageToNode(mNode, messageId, arguments);
}

void EngineObject::addChildNode(std::uint32_t childList, orrery::core::ModelObject* item, std::size_t index,
                                ChildNodeSetUp setUp) const
{
    auto* engineObject = dynamic_cast<EngineObject*>(item);
    NodeManager* manager = NodeManager::current();
    if (mNode == nullptr || engineObject == nullptr || manager == nullptr) {
        return;
    }
    EngineObjectNode* child =
        setUp == ChildNodeSetUp::AS_MADE ? engineObject->makeNodeIfMissing() : initializedNodeOf(engineObject);
    if (child == nullptr) {
        return;
    }
    if (setUp == ChildNodeSetUp::INITIALIZE_NEW_AND_BUILD) {
        child->addChildNodesFromModel(true);
    }
    manager->queueAddChildNode(mNode, childList, child, index);
}

void EngineObject::removeChildNode(std::uint32_t childList, orrery::core::ModelObject* element,
                                   std::size_t index) const
{
    auto* engineObject = dynamic_cast<EngineObject*>(element);
    NodeManager* manager = NodeManager::current();
    if (mNode == nullptr || engineObject == nullptr || engineObject->getNode() == nullptr || manager == nullptr) {
        return;
    }
    manager->queueRemoveChildNode(mNode, childList, engineObject->getNode(), index);
}

void EngineObject::clearChildNodes(std::uint32_t childList) const
{
    NodeManager* manager = NodeManager::current();
    if (mNode != nullptr && manager != nullptr) {
        manager->queueClearChildNodes(mNode, childList);
    }
}

void EngineObject::handleUnknownNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == UnwiredInportReport::MESSAGE) {
        EngineObject::handleNodeMessage(messageId, arguments);
        return;
    }
    // Every project's document thread may get here.
    static std::mutex loggedMutex;
    static std::set<std::pair<const orrery::core::ClassDefinition*, std::uint32_t>> logged;
    const orrery::core::ClassDefinition* definition = getClassDefinition();
    {
        const std::lock_guard lock(loggedMutex);
        if (!logged.emplace(definition, messageId).second) {
            return;
        }
    }
    base::core::System::getErrorStream()->println(
        base::core::String("Node message ") + base::core::String(std::to_string(messageId).c_str()) +
        " is unknown to " + (definition != nullptr ? definition->getName() : base::core::String("an object")) +
        " #" + base::core::String::valueOf(getObjectId()) + ": dropped, and not logged again for its class");
}

void EngineObject::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == UnwiredInportReport::MESSAGE) {
        const base::core::String line = UnwiredInportReport::lineFor(*this, arguments);
        if (!line.isEmpty()) {
            base::core::System::getErrorStream()->println(line);
        }
    }
}

} // namespace kst::core
