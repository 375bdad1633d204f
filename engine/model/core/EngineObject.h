// engine/model/core/EngineObject.h — a document object with a counterpart in the processing graph: it makes its
// node on first use and reaches it only through the node manager of the running action. Which node a class
// gets is the business of the domain that implements it: the domain installs a node factory for the class at
// start-up, so that this module never includes a domain's nodes.
//
// An object never goes while the audio thread may still use its node: when its count reaches zero while it has a
// node, its node's deletion is queued (or, outside an action while an engine runs the node, posted for the next
// batch) and the object stays, pending, until the tick after the audio thread released the node, which deletes the
// object and then the node.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/EngineObjectBase.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"

#include "base/core/Assert.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class EngineObject;

/// Makes the node of object; null: the object has none.
using NodeFactory = EngineObjectNode* (*)(EngineObject& object);

/// Makes factory the node factory of the class qualifiedName ("kestrel_core.atom") and of its subclasses that
/// have none of their own; null removes it. A domain calls it at start-up, before any document is read.
void installNodeFactory(const char* qualifiedName, NodeFactory factory);

class EngineObject : public EngineObjectBase, public EngineObjectInterface {
public:
    using EngineObjectBase::EngineObjectBase;

    /// Null until made; kept while the object awaits deletion.
    EngineObjectNode* getNode() const noexcept { return mNode; }

    /// The object's node, made on first use (instantiateNode, the node's refresh, then onNodeCreated); making
    /// none is a programming error.
    template <typename T>
    T* createNode()
    {
        EngineObjectNode* node = makeNodeIfMissing();
        BASE_ASSERT(node != nullptr, "");
        return static_cast<T*>(node);
    }
    /// As createNode, where a value from outside decides which object is asked: null when the object makes none.
    EngineObjectNode* makeNodeIfMissing();
    /// makeNodeIfMissing of a member's value: null for null, for an object that is no engine object, and for a
    /// class that makes no node.
    static EngineObjectNode* nodeOf(orrery::core::ModelObject* object);
    /// nodeOf, with a node this call made initialised.
    static EngineObjectNode* initializedNodeOf(orrery::core::ModelObject* object);
    /// Makes node, built inside the node of another object, this object's node: refreshed, then onNodeCreated.
    /// The holder's node deletes it with itself: the object never queues its deletion, and goes at once when its
    /// count reaches zero; its holder keeps it alive meanwhile. An object that has a node already keeps it (an
    /// assertion).
    void adoptEmbeddedNode(EngineObjectNode* node);

    /// A new node, not yet in the graph: from the node factory installed for the object's class or its nearest
    /// super class that has one; null without one.
    virtual EngineObjectNode* instantiateNode();
    /// A message from the node; arguments stay the caller's. Here only a report of an inport left unconnected,
    /// written as one error line; subclasses pass on the ids they do not know.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// For the ids a subclass does not know: the base's own are handled; any other id is logged, once for each
    /// class and id, and dropped.
    void handleUnknownNodeMessage(std::uint32_t messageId, engine::Arguments* arguments);
    /// Once, after the node is made, stored and refreshed.
    virtual void onNodeCreated(EngineObjectNode* node);
    /// Whether the object takes part in processing: the owner's answer when the owner is an engine object, else
    /// true.
    virtual bool isActiveInEngine() const;

    /// At a count of zero, where the object's node goes on its own: the weak links that name the object let go of
    /// it, then the node's delete record is posted on running for its next batch, and the object goes after the
    /// node's release.
    void postNodeDeletion(NodeManager& running);

    orrery::core::ModelObject& getModelObject() noexcept override { return *this; }
    void deleteAfterNodeRelease() override { deleteThis(); }
    /// Just before the delete record of going's node is queued, in its batch, going being this object or an owner
    /// of it at any depth: the object queues what must reach the graph before the nodes that go with going's are
    /// prepared (a chain or a grid lets go of the nodes of devices that it plays and that live on elsewhere).
    /// Nothing here.
    virtual void beforeNodeGoesWith(const EngineObject& going) { static_cast<void>(going); }
    /// Whether this object keeps child, one of its own, alive for child's node, which this object's node holds
    /// outside any child list (HeldNodeObject): that second count is this object's, so child goes with it.
    /// Nothing here. Document thread.
    virtual bool holdsNodeOf(const orrery::core::ModelObject& child) const
    {
        static_cast<void>(child);
        return false;
    }
    /// Counts an object in (+1) or out (-1) of those that make a node's deletion walk the objects that go with it
    /// (beforeNodeGoesWith): a device that plays in another chain or grid than the one that owns it. While none
    /// counts and no weak link names an object, no object has anything to queue there, so the walk is skipped
    /// and, outside an action, the delete record alone is posted for the next batch.
    static void countObjectToTellWhatGoes(int delta) noexcept;

    /// A value from the front end whose member names a node message: the message carries the value (bool,
    /// int32, int64, float, double, or an enumeration value's integer as an int32) to the object's node.
    void valueSetByClient(orrery::core::AttributeDefinition& attribute, std::uint32_t messageId) override;

    /// Queues message messageId for node in the running action's batch. Without a node or outside any action
    /// the record is freed and nothing is sent.
    static void sendMessageToNode(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments)
    {
        NodeManager::sendToCurrent(node, messageId, arguments);
    }

protected:
    /// The node was deleted while the object lives on (the node that held it took it along): the object has none
    /// from now on and makes a new one on next use. Document thread.
    void forgetDeletedNode() noexcept
    {
        mNode = nullptr;
        mNodeEmbedded = false;
    }

    /// What the item's node gets before its add record is queued.
    enum class ChildNodeSetUp {
        AS_MADE,
        /// A node made here is initialised.
        INITIALIZE_NEW,
        /// A node made here is initialised; then the node builds its subtree from the model and initialises it.
        INITIALIZE_NEW_AND_BUILD,
    };

    /// Queues item's node, made on first use and set up as setUp says, into childList of this object's node at
    /// index; nothing without this object's node, an item node or a running action.
    void addChildNode(std::uint32_t childList, orrery::core::ModelObject* item, std::size_t index,
                      ChildNodeSetUp setUp = ChildNodeSetUp::AS_MADE) const;
    /// Queues the removal of element's node from childList at index; nothing without both nodes. An element
    /// that came while this object had no node stands in no child list.
    void removeChildNode(std::uint32_t childList, orrery::core::ModelObject* element, std::size_t index) const;
    /// Queues the clearing of childList; nothing without this object's node or a running action.
    void clearChildNodes(std::uint32_t childList) const;

    /// At a count of zero: true deletes the object now; false when its node's deletion was queued or posted, the
    /// node manager deleting the object after the node's release. An embedded node queues nothing. The weak links
    /// that name the object or a descendant first let go of them (ModelObject::leaveWeakHolders), and the object
    /// and its descendants hear beforeNodeGoesWith (countObjectToTellWhatGoes), outside an action in a batch of
    /// its own that is published at once with the delete record: a holder's node lets go of the nodes that go
    /// before they do.
    bool prepareForDeletion() override;

private:
    /// Queues the node's delete record on manager, current in the running batch, after the object and its
    /// descendants heard beforeNodeGoesWith (unless the record was queued already, or no object counts).
    void queueNodeDeletion(NodeManager& manager);

    EngineObjectNode* mNode = nullptr;
    bool mNodeEmbedded = false;
};

} // namespace kst::core
