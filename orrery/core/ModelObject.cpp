/*
 * Implements what model objects share: their place in the owner tree, reflective access to
 * members, weak links that name them, change notification and the entry points for writing.
 * Structure comes from the class definition, so the walks go through its strong relationships and
 * the member lookups through its definitions. Change notices start at the object whose
 * relationship changes and climb the owners to the root, whereas attach and detach notices go down
 * through the affected subtree. Listeners live in a process-wide map under a mutex; weak holders
 * live in the object, with one process-wide count beside them.
 */
#include "orrery/core/ModelObject.h"

#include "orrery/core/Attribute.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/InvariantFailedException.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelPath.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/WriteInfo.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace orrery::core {

using base::core::SmartPtr;

namespace {

/// The listener at index of object, or null past the last one.
ModelChangeListener* listenerAt(const ModelObject* object, std::size_t index)
{
    // Shared, since this just reads the map. The lock ends with this function, before the caller
    // uses the listener.
    std::shared_lock lock(modelChangeListenersMutex);
    const auto entry = modelChangeListeners.find(object);
    return entry == modelChangeListeners.end() || index >= entry->second.size() ? nullptr : entry->second[index];
}

/// Calls call on each listener of object. The entry is looked up afresh for each listener and the lock is not held
/// during the call, so a listener may add or remove listeners while it is notified.
template <typename Call>
void forEachListener(const ModelObject* object, Call call)
{
    // Walking by index rather than iterator survives changes to the vector between calls. A
    // listener appended during the round is still reached in it.
    for (std::size_t index = 0;; ++index) {
        ModelChangeListener* listener = listenerAt(object, index);
        if (!listener) {
            return;
        }
        call(*listener);
    }
}

/// The objects that weak links name. Relaxed: a count on its own; each document thread changes it only for its own
/// objects, and a reader only asks whether a walk may find anything.
std::atomic<std::int64_t> weaklyHeldObjects{0};

// The result is a separate list, so a walk over it stays valid even if a callback changes the
// relationships meanwhile.
std::vector<ModelObject*> childrenOf(ModelObject* object)
{
    std::vector<ModelObject*> children;
    object->collectChildren(children);
    return children;
}

} // namespace

ModelObject::~ModelObject()
{
    mOwnerReference = nullptr;
    // An object that goes without its count reaching zero (one made on the stack, say) still leaves no link on its
    // memory; its holders' edits are not run, since what derives from this object is gone already.
    for (Relationship* instance : takeWeakHolders()) {
        instance->forgetWeakItem(*this);
    }
}

void ModelObject::addWeakHolder(Relationship& instance)
{
    // The count is of objects, not links: an object named by three instances adds 1, at the first
    // of them.
    if (mWeakHolders.empty()) {
        weaklyHeldObjects.fetch_add(1, std::memory_order_relaxed);
    }
    mWeakHolders.add(instance);
}

void ModelObject::removeWeakHolder(const Relationship& instance) noexcept
{
    // After takeWeakHolders() the holders may still report their removals one by one. Without this
    // return, the second test would find the list empty again and lower the count twice for one
    // object.
    if (mWeakHolders.empty()) {
        return;
    }
    mWeakHolders.remove(instance);
    if (mWeakHolders.empty()) {
        weaklyHeldObjects.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool ModelObject::areObjectsWeaklyHeld() noexcept
{
    // True says that some object in the process is weakly held, not that one in the caller's tree
    // is.
    return weaklyHeldObjects.load(std::memory_order_relaxed) != 0;
}

std::vector<Relationship*> ModelObject::takeWeakHolders()
{
    if (mWeakHolders.empty()) {
        return {};
    }
    // The list is emptied as a whole, so the object leaves the count once, however many holders it
    // had.
    weaklyHeldObjects.fetch_sub(1, std::memory_order_relaxed);
    return mWeakHolders.take();
}

void ModelObject::leaveWeakHolders()
{
    // Taken first: each edit below tells this object that one place less names it. A list that names it twice
    // lets go of it at every place in one turn.
    std::vector<Relationship*> instances = takeWeakHolders();
    // std::unique drops only neighbouring duplicates, hence the sort: holders A, B, A become A, A,
    // B and then A, B.
    std::sort(instances.begin(), instances.end());
    instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
    for (Relationship* instance : instances) {
        // The edit goes through the relationship's definition and the holder's owner, so that the
        // holding side changes its own value. The destructor merely has the instance forget the
        // item.
        instance->getRelationshipDefinition().letGoOfWeakTarget(*instance->getOwner(), *this);
    }
}

void ModelObject::weakLinkEmptied(Relationship&) {}

bool ModelObject::prepareForDeletion()
{
    // Once this has run, the destructor normally finds no holders left to clear.
    leaveWeakHolders();
    return true;
}

base::core::String ModelObject::toString() const
{
    return base::core::String("path = ") + getPath()->toString(false);
}

ModelObject* ModelObject::getOwner() const
{
    // An object without an owner reference is a root; the upward walks in this file end on this
    // null.
    return mOwnerReference ? mOwnerReference->getOwner() : nullptr;
}

SmartPtr<ModelPath> ModelObject::getPath() const
{
    if (!mOwnerReference) {
        return RootPath::instance;
    }
    RelationshipDefinition& relationship = mOwnerReference->getRelationshipDefinition();
    // Recurses to the root and adds one step per level on the way back, so the cost grows with the
    // depth of the object.
    SmartPtr<ModelPath> parent = mOwnerReference->getOwner()->getPath();
    if (relationship.isOneToOne()) {
        return new MemberPath(std::move(parent), relationship);
    }
    // A one-to-many step needs the position as well, since the member alone would name the whole
    // list. The index is the one held at the time of the call.
    return new IndexedMemberPath(std::move(parent), relationship, mOwnerReference->indexOf(this));
}

void ModelObject::checkInvariants()
{
    checkClassInvariants();
}

void ModelObject::checkClassInvariants()
{
    getClassDefinition()->checkInvariants(*this);
}

bool ModelObject::areInvariantsSatisfied()
{
    try {
        checkInvariants();
        return true;
    } catch (const InvariantFailedException&) {
        // Just a broken invariant becomes false; any other exception passes through to the caller.
        return false;
    }
}

SmartPtr<ModelObject> ModelObject::copy()
{
    return getClassDefinition()->copy(*this);
}

void ModelObject::initializeProperties()
{
    // Goes through the definitions because they alone know how the object stores each value.
    for (PropertyDefinition* property : getClassDefinition()->getProperties()) {
        property->setToDefaultValue(*this);
    }
}

void ModelObject::attachedToObserver(ModelObject*) {}

void ModelObject::detachedFromObserver(ModelObject*, bool) {}

void ModelObject::handleEvent(const void*, void*) {}

void ModelObject::valueSetByClient(AttributeDefinition&, std::uint32_t) {}

void ModelObject::collectChildren(std::vector<ModelObject*>& children)
{
    // Weak relationships are left out: they name objects that belong elsewhere, and following them
    // could lead a recursive walk out of the subtree or round in a circle.
    for (RelationshipDefinition* relationship : getClassDefinition()->getStrongRelationships()) {
        relationship->collectItems(*this, children);
    }
}

void ModelObject::collectDescendants(std::vector<ModelObject*>& descendants)
{
    // Parents come before their children, and this object is not included: with children B and C,
    // and D below B, the result is B, D, C.
    for (ModelObject* child : childrenOf(this)) {
        descendants.push_back(child);
        child->collectDescendants(descendants);
    }
}

template <typename Instance, typename Definition, typename Key>
SmartPtr<Instance> ModelObject::findMember(const Key& key)
{
    // The cast filters by kind as well as by existence: asking for a property by the name of an
    // operation gives null, just as an unknown name does.
    auto* definition = dynamic_cast<Definition*>(getClassDefinition()->getMember(key));
    if (!definition) {
        return nullptr;
    }
    // getMember() returns a temporary SmartPtr. The returned SmartPtr takes its own reference
    // before that temporary ends, which keeps a freshly made handle alive. The static cast relies
    // on a definition of this kind handing out instances of the matching kind.
    return static_cast<Instance*>(definition->getMember(*this).get());
}

template <typename Instance, typename Definitions>
void ModelObject::appendMembers(const Definitions& definitions, std::vector<SmartPtr<Instance>>& instances)
{
    // Instances are added behind what the vector already holds; it is not cleared. No kind test is
    // needed, as the definition list passed in already fits Instance.
    for (const auto& definition : definitions) {
        instances.emplace_back(static_cast<Instance*>(definition->getMember(*this).get()));
    }
}

SmartPtr<Property> ModelObject::getProperty(const base::core::String& name)
{
    return findMember<Property, PropertyDefinition>(name);
}

SmartPtr<Property> ModelObject::getProperty(std::int32_t memberId)
{
    return findMember<Property, PropertyDefinition>(memberId);
}

void ModelObject::getProperties(std::vector<SmartPtr<Property>>& properties)
{
    appendMembers(getClassDefinition()->getProperties(), properties);
}

SmartPtr<Attribute> ModelObject::getAttribute(const base::core::String& name)
{
    return findMember<Attribute, AttributeDefinition>(name);
}

SmartPtr<Attribute> ModelObject::getAttribute(std::int32_t memberId)
{
    return findMember<Attribute, AttributeDefinition>(memberId);
}

void ModelObject::getAttributes(std::vector<SmartPtr<Attribute>>& attributes)
{
    appendMembers(getClassDefinition()->getAttributes(), attributes);
}

SmartPtr<Member> ModelObject::getMember(const base::core::String& name)
{
    return findMember<Member, MemberDefinition>(name);
}

SmartPtr<Member> ModelObject::getMember(std::int32_t memberId)
{
    return findMember<Member, MemberDefinition>(memberId);
}

void ModelObject::getMembers(std::vector<SmartPtr<Member>>& members)
{
    appendMembers(getClassDefinition()->getMembers(), members);
}

SmartPtr<Relationship> ModelObject::getRelationship(const base::core::String& name)
{
    return findMember<Relationship, RelationshipDefinition>(name);
}

SmartPtr<Relationship> ModelObject::getRelationship(std::int32_t memberId)
{
    return findMember<Relationship, RelationshipDefinition>(memberId);
}

void ModelObject::getRelationships(std::vector<SmartPtr<Relationship>>& relationships)
{
    appendMembers(getClassDefinition()->getRelationships(), relationships);
}

SmartPtr<Type> ModelObject::getType() const
{
    return getClassDefinition()->getType();
}

void ModelObject::addModelChangeListener(ModelChangeListener* listener)
{
    std::unique_lock lock(modelChangeListenersMutex);
    // Creates the entry for a first listener. Adding the same listener twice makes two entries and
    // so two calls per change.
    modelChangeListeners[this].push_back(listener);
}

void ModelObject::removeModelChangeListener(ModelChangeListener* listener)
{
    std::unique_lock lock(modelChangeListenersMutex);
    const auto entry = modelChangeListeners.find(this);
    if (entry == modelChangeListeners.end()) {
        return;
    }
    std::vector<ModelChangeListener*>& listeners = entry->second;
    // Takes out one occurrence, so a listener added twice needs two removals. An unknown listener
    // changes nothing.
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) {
        listeners.erase(found);
    }
    // Dropping the empty entry keeps the map to objects that have listeners and leaves no key for
    // an object that may soon be gone.
    if (listeners.empty()) {
        modelChangeListeners.erase(entry);
    }
}

void ModelObject::detachIfObserving(Relationship& relationship, ModelObject* item, bool deleted)
{
    // Items of a weak relationship are not descendants, so their removal detaches nothing. A null
    // item is the empty one-to-one case.
    if (item && relationship.getRelationshipDefinition().isStrong() && observesDescendants()) {
        notifyDetachedRecursively(item, this, deleted);
    }
}

void ModelObject::notifyRelationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted)
{
    // This must run before the value changes, because the old value is read from the relationship
    // itself; an empty one passes null.
    detachIfObserving(relationship, relationship.getItemCount() > 0 ? relationship.getItem(0) : nullptr, deleted);
    forEachListener(this, [&](ModelChangeListener& listener) {
        listener.relationshipValueReplaced(relationship, newValue, deleted);
    });
    // The relationship stays the same on the way up while this object changes, so each observing
    // ancestor gets its own detach walk, with itself as the observer, before its listeners are
    // told.
    if (ModelObject* owner = getOwner()) {
        owner->notifyRelationshipValueReplaced(relationship, newValue, deleted);
    }
}

void ModelObject::notifyChildAdded(Relationship& relationship, ModelObject* child)
{
    // Tells listeners alone. Observers hear of the new child through notifyChildAttached(), a
    // separate call.
    for (const ModelObject* object = this; object; object = object->getOwner()) {
        forEachListener(object, [&](ModelChangeListener& listener) { listener.childAdded(relationship, child); });
    }
}

void ModelObject::notifyItemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted)
{
    // The item is passed along rather than read from the relationship, and goes unchanged to each
    // owner above.
    detachIfObserving(relationship, item, deleted);
    forEachListener(this, [&](ModelChangeListener& listener) {
        listener.itemRemoved(relationship, item, index, deleted);
    });
    if (ModelObject* owner = getOwner()) {
        owner->notifyItemRemoved(relationship, item, index, deleted);
    }
}

void ModelObject::notifyAllItemsRemoved(Relationship& relationship)
{
    // The items are read again at each level of owners, so the relationship must stay filled until
    // the whole climb is over. Emptying always counts as deletion here.
    for (std::size_t index = 0; index < relationship.getItemCount(); ++index) {
        detachIfObserving(relationship, relationship.getItem(index), true);
    }
    forEachListener(this, [&](ModelChangeListener& listener) { listener.allItemsRemoved(relationship); });
    if (ModelObject* owner = getOwner()) {
        owner->notifyAllItemsRemoved(relationship);
    }
}

void ModelObject::notifyChildAttached(ModelObject* child)
{
    // Starts at this object and goes from the nearest observer outwards. Each observing ancestor
    // causes a full walk of the child's subtree.
    for (ModelObject* object = this; object; object = object->getOwner()) {
        if (object->observesDescendants()) {
            notifyAttachedRecursively(child, object);
        }
    }
}

void ModelObject::notifyAttachedRecursively(ModelObject* object, ModelObject* observer)
{
    // Children go before their parent: for A holding B holding C, the order is C, B, A. Detaching
    // uses the same order.
    for (ModelObject* child : childrenOf(object)) {
        notifyAttachedRecursively(child, observer);
    }
    object->attachedToObserver(observer);
}

void ModelObject::notifyDetachedRecursively(ModelObject* object, ModelObject* observer, bool deleted)
{
    for (ModelObject* child : childrenOf(object)) {
        notifyDetachedRecursively(child, observer, deleted);
    }
    object->detachedFromObserver(observer, deleted);
}

namespace {

/// The walk of notifyAttachedAfterRead with every level's children in one buffer, so that a tree of many objects
/// costs no allocation per object: root's children are the range it appended, those of its descendants follow it
/// and are dropped again before root's observers hear of them.
void notifyAttachedAfterReadAt(ModelObject* root, std::vector<ModelObject*>& children)
{
    // With root's children B and C in places 0 and 1, the call for B appends its own from place 2
    // and cuts back to size 2 before C is visited.
    const std::size_t begin = children.size();
    root->collectChildren(children);
    const std::size_t end = children.size();
    for (std::size_t index = begin; index < end; ++index) {
        // Indexed afresh each time, since the deeper call may grow the vector and move its
        // storage.
        notifyAttachedAfterReadAt(children[index], children);
    }
    // Done after the recursion, so observers deeper in the tree are served before those above
    // them. An observer is told of its descendants, not of itself.
    if (root->observesDescendants()) {
        for (std::size_t index = begin; index < end; ++index) {
            ModelObject::notifyAttachedRecursively(children[index], root);
        }
    }
    children.resize(begin);
}

} // namespace

void ModelObject::notifyAttachedAfterRead(ModelObject* root)
{
    // Covers observers from root downwards; unlike notifyChildAttached(), it does not climb to
    // owners above root.
    std::vector<ModelObject*> children;
    notifyAttachedAfterReadAt(root, children);
}

void ModelObject::broadcastEvent(ModelObject* root, const void* tag)
{
    // Descendants handle the event before root does, and the event carries no data beyond its tag.
    for (ModelObject* child : childrenOf(root)) {
        broadcastEvent(child, tag);
    }
    root->handleEvent(tag, nullptr);
}

void writeObject(ModelObject& object, io::ObjectOutput& output, WriteOptions& options)
{
    // One WriteInfo serves the whole write and is passed down to nested values, so it must not be
    // made anew for each of them.
    WriteInfo info(object);
    object.getClassDefinition()->writeObject(object, options, output, info);
}

void writeObjectValue(ModelObject* value, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info)
{
    // A write index of -1 means that the object has no number to refer to, so it is written in
    // full. Any other index, say 4, puts out just a reference to 4, which keeps shared objects
    // from being repeated.
    if (!value) {
        output.writeNull();
    } else if (value->getWriteIndex() != -1) {
        output.writeObjectReference(value->getWriteIndex());
    } else {
        value->getClassDefinition()->writeObject(*value, options, output, info);
    }
}

} // namespace orrery::core
