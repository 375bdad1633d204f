// orrery/core/ModelObject.h — the root of every document object. An object has an id (0 until its object
// manager gives it one), an owner reference (the member instance of the strong relationship that holds it, which
// makes the ownership tree), and a write index while a write of its graph is in progress. Its values live in the
// subclasses' fields and are reached only through the member definitions of its class; this class adds the
// reflective access to them, paths, deep copies, invariant checks and the change notifications that keep
// listeners and observing ancestors informed when objects enter or leave the tree.
//
// Objects, their notifications and the listener registry are used only on the thread of the object manager that
// owns the tree; nothing here locks. Owner references are not counted, so a tree has no reference cycles.
#pragma once

#include "orrery/core/ModelElement.h"
#include "orrery/core/WeakHolders.h"

#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::io {
class ObjectOutput;
}

namespace orrery::core {

class Attribute;
class AttributeDefinition;
class ClassDefinition;
class Member;
class ModelChangeListener;
class Property;
class Relationship;
class Type;
class WriteInfo;
class WriteOptions;

class ModelObject : public ModelElement {
public:
    ModelObject() = default;
    ~ModelObject() override;

    /// 0: the object has none yet.
    std::int32_t getObjectId() const noexcept { return mObjectId; }
    void setObjectId(std::int32_t objectId) noexcept { mObjectId = objectId; }
    /// The position of the object in the write in progress (1-based), -1 outside a write; see WriteInfo.
    std::int32_t getWriteIndex() const noexcept { return mWriteIndex; }
    void setWriteIndex(std::int32_t writeIndex) noexcept { mWriteIndex = writeIndex; }
    /// The strong relationship instance that holds the object; null for a root and for an object that no strong
    /// relationship holds.
    Relationship* getOwnerReference() const noexcept { return mOwnerReference; }
    /// Only for the strong relationships, when they take or give up the object.
    virtual void setOwnerReference(Relationship* ownerReference) { mOwnerReference = ownerReference; }

    /// "path = " and the names form of the path.
    base::core::String toString() const override;
    bool isSameObject(const ModelElement* other) const override { return other == this; }
    /// The class of exactly this object.
    virtual ClassDefinition* getClassDefinition() const = 0;
    /// The object holding the owner reference.
    ModelObject* getOwner() const override;
    /// Empty (the RootPath) without owner reference; else the owner's path extended by the holding relationship,
    /// with the object's index in a one-to-many relationship.
    base::core::SmartPtr<ModelPath> getPath() const override;
    /// checkClassInvariants.
    void checkInvariants() override;
    /// The class's check of this object: each property's checks, then the class's invariants
    /// (ClassDefinition::checkInvariants).
    virtual void checkClassInvariants();
    /// false when checkInvariants throws InvariantFailedException (an invariant that could not be evaluated
    /// included); other exceptions pass.
    bool areInvariantsSatisfied();
    /// Rebuilds what the object derives from its attribute values (a file it loads, a value it publishes); empty
    /// here. Classes with derived state override it, and the code that sets those values calls it.
    virtual void updateDerivedState() {}
    /// The reader has set every member it read and given the others their defaults; the object is not yet in
    /// its owner. Records that derive state from what they hold override it; empty here.
    virtual void onRead() {}

    /// A deep copy without owner and with id 0: transient properties get their default, the others are
    /// assigned, and objects held strongly are copied in turn.
    virtual base::core::SmartPtr<ModelObject> copy();
    /// Gives a new object its default values: every property's setToDefaultValue.
    virtual void initializeProperties();

    /// Whether the object tells its descendants when they enter or leave the tree below it
    /// (attachedToObserver, detachedFromObserver).
    virtual bool observesDescendants() const { return false; }
    /// This object entered the tree below observer.
    virtual void attachedToObserver(ModelObject* observer);
    /// This object left the tree below observer; deleted: it is discarded rather than moved.
    virtual void detachedFromObserver(ModelObject* observer, bool deleted);
    /// A process-wide event (broadcastEvent); an object that wants one compares tag with the tag it knows.
    virtual void handleEvent(const void* tag, void* argument);
    /// The front end set an attribute that the engine acts on (its setValueFromClient stored the value first);
    /// messageId is the attribute's message to the object's processing node. Engine objects override it to pass
    /// the value to their node; here nothing happens.
    virtual void valueSetByClient(AttributeDefinition& attribute, std::uint32_t messageId);

    /// Appends the objects held by the class's strong relationships, in the class's order.
    virtual void collectChildren(std::vector<ModelObject*>& children);
    /// Appends the descendants depth first, each object before its own descendants.
    virtual void collectDescendants(std::vector<ModelObject*>& descendants);

    // Reflective access: the member instance of the class's member of that name or id, or null when there is
    // none of the asked kind; the list forms append in the class's order.
    base::core::SmartPtr<Property> getProperty(const base::core::String& name);
    base::core::SmartPtr<Property> getProperty(std::int32_t memberId);
    void getProperties(std::vector<base::core::SmartPtr<Property>>& properties);
    base::core::SmartPtr<Attribute> getAttribute(const base::core::String& name);
    base::core::SmartPtr<Attribute> getAttribute(std::int32_t memberId);
    void getAttributes(std::vector<base::core::SmartPtr<Attribute>>& attributes);
    base::core::SmartPtr<Member> getMember(const base::core::String& name);
    base::core::SmartPtr<Member> getMember(std::int32_t memberId);
    void getMembers(std::vector<base::core::SmartPtr<Member>>& members);
    base::core::SmartPtr<Relationship> getRelationship(const base::core::String& name);
    base::core::SmartPtr<Relationship> getRelationship(std::int32_t memberId);
    void getRelationships(std::vector<base::core::SmartPtr<Relationship>>& relationships);
    /// The class's ClassType.
    base::core::SmartPtr<Type> getType() const;

    // Weak links hold no count, so the object they name may go while they stay. The generated weak relationships
    // tell each object they name where they name it, and the object, going, makes every such link let go of it.
    /// Only for a weak relationship's storage: instance names this object at one place more.
    void addWeakHolder(Relationship& instance);
    /// Only for a weak relationship's storage: instance names this object at one place less.
    void removeWeakHolder(const Relationship& instance) noexcept;
    bool isWeaklyHeld() const noexcept { return !mWeakHolders.empty(); }
    /// Whether a weak link of the process names any object: while none does, nothing has anything to let go of.
    static bool areObjectsWeaklyHeld() noexcept;
    /// The object goes: every weak link that names it lets go of it through its relationship's own edit (a list
    /// removes it, a one-to-one link becomes null as the front end would set it), so that whatever the holder
    /// keeps in step with the link follows; then nothing names it. Nothing when nothing does.
    void leaveWeakHolders();
    /// At a count of zero: leaveWeakHolders, and the object goes.
    bool prepareForDeletion() override;
    /// A weak one-to-one link of this object was emptied as the object it named went (one the front end may set
    /// through its setter first, as the front end would set null); a record whose node keeps that object's node
    /// lets go of it here. Nothing here.
    virtual void weakLinkEmptied(Relationship& relationship);

    /// Appends listener to this object's listeners; adding it twice makes it hear everything twice.
    void addModelChangeListener(ModelChangeListener* listener);
    /// Removes the first occurrence; an object without listeners leaves the registry.
    void removeModelChangeListener(ModelChangeListener* listener);

    // Called by the strong relationships' edits. The notify* walks reach this object's listeners and then those
    // of every ancestor; an observing object among them detaches or attaches the objects concerned.
    /// Before the one-to-one relationship's value changes.
    virtual void notifyRelationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted);
    /// Before child is inserted.
    virtual void notifyChildAdded(Relationship& relationship, ModelObject* child);
    /// Before item is removed from index.
    virtual void notifyItemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted);
    /// Before the one-to-many relationship is emptied.
    virtual void notifyAllItemsRemoved(Relationship& relationship);
    /// After child was stored and given its owner reference.
    virtual void notifyChildAttached(ModelObject* child);

    /// object's descendants, deepest first, and then object hear attachedToObserver(observer).
    static void notifyAttachedRecursively(ModelObject* object, ModelObject* observer);
    /// The same order with detachedFromObserver(observer, deleted).
    static void notifyDetachedRecursively(ModelObject* object, ModelObject* observer, bool deleted);
    /// After reading the tree of root: every observing object, children before owners, attaches its children.
    static void notifyAttachedAfterRead(ModelObject* root);
    /// handleEvent(tag, null) on every object of root's tree, each object's descendants before the object.
    static void broadcastEvent(ModelObject* root, const void* tag);

private:
    template <typename Instance, typename Definition, typename Key>
    base::core::SmartPtr<Instance> findMember(const Key& key);
    template <typename Instance, typename Definitions>
    void appendMembers(const Definitions& definitions, std::vector<base::core::SmartPtr<Instance>>& instances);
    void detachIfObserving(Relationship& relationship, ModelObject* item, bool deleted);
    /// The weak holders, taken out of the record.
    std::vector<Relationship*> takeWeakHolders();

    std::int32_t mObjectId = 0;
    Relationship* mOwnerReference = nullptr;
    // 32 bits: a document easily holds more objects than a 16-bit index can number.
    std::int32_t mWriteIndex = -1;
    WeakHolders mWeakHolders;
};

/// Writes the graph of object, numbering every object written (WriteInfo) so that a later occurrence is written
/// as a reference to its first, and gives every object its write index back afterwards.
void writeObject(ModelObject& object, io::ObjectOutput& output, WriteOptions& options);

/// Writes one related object within a write: null, a reference to an object already written, or the object in
/// full through its class.
void writeObjectValue(ModelObject* value, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info);

} // namespace orrery::core
