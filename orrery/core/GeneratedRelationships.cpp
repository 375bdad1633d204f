#include "orrery/core/GeneratedRelationships.h"

#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/MovableOneToOneRelationshipDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/Assert.h"

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orrery::core {

namespace {

using base::core::SmartPtr;

/// The room of a list's first append: four items cost one block where growing one by one costs three.
constexpr std::size_t FIRST_APPENDED_ROOM = 4;

template <typename Descriptor>
const Descriptor& descriptorOf(const MemberDescriptor& row)
{
    return *static_cast<const Descriptor*>(row.details);
}

bool isTransientRow(const MemberDescriptor& row)
{
    return (row.flags & MEMBER_TRANSIENT) != 0;
}

bool hasFlag(std::uint32_t flags, std::uint32_t flag)
{
    return (flags & flag) != 0;
}

/// False for weak storage: uncounted pointers, whose objects may be gone already.
template <typename Storage>
constexpr bool IS_COUNTED = !std::is_same_v<Storage, ModelObject*>;

/// Only a weak relationship stores uncounted pointers: a shared or strong one must keep its objects alive.
template <typename Storage>
const base::core::String& checkedStrength(const base::core::String* strength)
{
    BASE_ASSERT((strength == &STRENGTH_WEAK) == !IS_COUNTED<Storage>,
                "A weak relationship stores ModelObject*, a shared or strong one SmartPtr<ModelObject>");
    return *strength;
}

/// A strong relationship makes the held object's owner reference point at its member instance.
void own(const RelationshipDefinition& definition, Relationship& instance, ModelObject* item)
{
    if (item && definition.isStrong()) {
        item->setOwnerReference(&instance);
    }
}

/// item must be alive.
void disown(Relationship& instance, ModelObject* item)
{
    if (item && item->getOwnerReference() == &instance) {
        item->setOwnerReference(nullptr);
    }
}

void disown(const RelationshipDefinition& definition, Relationship& instance, ModelObject* item)
{
    if (definition.isStrong()) {
        disown(instance, item);
    }
}

/// Every item stops naming owner (where not null) before any is let go, so that none reaches an owner that is
/// going away through another; then the references drop from the last item to the first. Empties items.
template <typename Storage>
void releaseAll(Relationship* owner, std::vector<Storage>& items)
{
    if (owner) {
        for (const Storage& item : items) {
            disown(*owner, pointerOf(item));
        }
    }
    while (!items.empty()) {
        items.pop_back();
    }
}

// What a dying member instance does with its counted storage. It cannot ask its definition for the strength (an
// object may outlive its model), and need not: only objects held strongly name the instance as owner. An object
// that lives on elsewhere must not keep naming an owner whose memory is about to go.
template <typename Storage>
void releaseHeldValue(Relationship& instance, void* storage)
{
    const Storage held = std::exchange(*static_cast<Storage*>(storage), Storage());
    disown(instance, pointerOf(held));
}

template <typename Storage>
void releaseHeldItems(Relationship& instance, void* storage)
{
    std::vector<Storage> held;
    held.swap(*static_cast<std::vector<Storage>*>(storage));
    releaseAll(&instance, held);
}

/// A weak link tells the object it names where it names it, so that the object, going, can make it let go
/// (ModelObject::leaveWeakHolders); counted storage keeps its objects alive and tells nothing.
template <typename Storage>
void nameWeakly(Relationship& instance, ModelObject* item)
{
    if (!IS_COUNTED<Storage> && item) {
        item->addWeakHolder(instance);
    }
}

template <typename Storage>
void unnameWeakly(const Relationship& instance, ModelObject* item) noexcept
{
    if (!IS_COUNTED<Storage> && item) {
        item->removeWeakHolder(instance);
    }
}

// What a dying member instance does with its weak storage: what it names is alive (an object that goes makes
// its links let go first) and stops counting the instance among its holders.
void releaseWeakValue(Relationship& instance, void* storage)
{
    unnameWeakly<ModelObject*>(instance, std::exchange(*static_cast<ModelObject**>(storage), nullptr));
}

void releaseWeakItems(Relationship& instance, void* storage)
{
    std::vector<ModelObject*> held;
    held.swap(*static_cast<std::vector<ModelObject*>*>(storage));
    for (ModelObject* item : held) {
        unnameWeakly<ModelObject*>(instance, item);
    }
}

/// The member instance embedded in object, bound to definition on first use with what it releases as it dies.
template <typename Instance, typename Field>
Instance& instanceOf(ModelObject& object, Instance ModelObject::*member, Field ModelObject::*field,
                     RelationshipDefinition& definition, Relationship::ReleaseHeld release)
{
    Instance& instance = object.*member;
    if (!instance.getDefinition()) {
        Field& storage = object.*field;
        BASE_ASSERT(std::less<const void*>()(&storage, &instance),
                    "A relationship's storage is declared before its member instance, which releases it");
        instance.initialize(object, definition, &storage, release);
    }
    return instance;
}

/// A one-to-one relationship stored in a field of the model class; Base is OneToOneRelationshipDefinition or
/// MovableOneToOneRelationshipDefinition.
template <typename Storage, typename Base>
class FieldOneToOneDefinition : public Base {
public:
    using Descriptor =
        OneToOneRelationshipDescriptor<Storage, std::is_same_v<Base, MovableOneToOneRelationshipDefinition>>;

    explicit FieldOneToOneDefinition(const MemberDescriptor& row)
        : FieldOneToOneDefinition(row, descriptorOf<Descriptor>(row))
    {
    }

    SmartPtr<Member> getMember(ModelObject& object) override { return &instance(object); }
    ModelObject* getValue(ModelObject& object) override { return pointerOf(getValueReference(object)); }
    bool isObservable() const override { return false; }
    bool isSettable() const override { return hasFlag(mFlags, MEMBER_ENGINE_SETS); }
    bool isRequired() const override
    {
        return Base::isRequired() &&
               (hasFlag(mFlags, MEMBER_REQUIRED) || !hasFlag(mFlags, MEMBER_OPTIONAL | MEMBER_NOT_CLONED));
    }

    /// A relationship that is not cloned stays empty in the copy.
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override
    {
        if (!hasFlag(mFlags, MEMBER_NOT_CLONED)) {
            Base::assign(copy, source, info);
        }
    }

    /// Recorded for the front end; the value stays.
    void setValue(ModelObject& object, ModelObject* value) override
    {
        if (!isSettable()) {
            Base::setValue(object, value);
            return;
        }
        if (ChangeRecorder* recorder = findChangeRecorder(object)) {
            recorder->addSetPointerValueChange(instance(object), value);
        }
    }

    void setValueFromClient(ModelObject& object, ModelObject* value) override
    {
        if (!hasFlag(mFlags, MEMBER_CLIENT_SETS)) {
            Base::setValueFromClient(object, value);
        } else if (mClientHandler) {
            mClientHandler(object, value);
        } else {
            replace(object, value, true);
        }
    }

    void replaceValue(ModelObject& object, ModelObject* value) override { replace(object, value, true); }

    /// As the front end would set null, so that the record's handling of a new value runs; a link that the front
    /// end may not set, or whose handling keeps the target, is emptied as a read stores. Then the holder hears it.
    void letGoOfWeakTarget(ModelObject& holder, ModelObject& target) override
    {
        if (pointerOf(getValueReference(holder)) != &target) {
            return;
        }
        if (hasFlag(mFlags, MEMBER_CLIENT_SETS)) {
            setValueFromClient(holder, nullptr);
        }
        if (pointerOf(getValueReference(holder)) == &target) {
            storeValue(holder, nullptr);
        }
        holder.weakLinkEmptied(instance(holder));
    }

    /// The object's storage slot.
    Storage& getValueReference(ModelObject& object) { return object.*mField; }

protected:
    void storeValue(ModelObject& object, ModelObject* value) override
    {
        Storage& slot = getValueReference(object);
        OneToOneRelationship& member = instance(object);
        disown(*this, member, pointerOf(slot));
        unnameWeakly<Storage>(member, pointerOf(slot));
        slot = value;
        own(*this, member, value);
        nameWeakly<Storage>(member, value);
    }

    /// The generated setter; deleted: the old value is discarded rather than released for a move.
    void replace(ModelObject& object, ModelObject* value, bool deleted)
    {
        Storage& slot = getValueReference(object);
        if (pointerOf(slot) == value) {
            return;
        }
        OneToOneRelationship& member = instance(object);
        object.notifyRelationshipValueReplaced(member, value, deleted);
        {
            // Keeps the old value alive until it no longer names this object as owner.
            const Storage old = std::move(slot);
            disown(*this, member, pointerOf(old));
            unnameWeakly<Storage>(member, pointerOf(old));
            slot = value;
            nameWeakly<Storage>(member, value);
        }
        if (value && this->isStrong()) {
            own(*this, member, value);
            object.notifyChildAttached(value);
        }
    }

private:
    FieldOneToOneDefinition(const MemberDescriptor& row, const Descriptor& descriptor)
        : Base(base::core::String(row.name), row.id, isTransientRow(row), checkedStrength<Storage>(descriptor.strength),
               base::core::String(descriptor.targetClassName), descriptor.nullable),
          mField(descriptor.field),
          mMember(descriptor.member),
          mFlags(row.flags),
          mClientHandler(descriptor.clientHandler)
    {
    }

    OneToOneRelationship& instance(ModelObject& object)
    {
        return instanceOf(object, mMember, mField, *this,
                          IS_COUNTED<Storage> ? &releaseHeldValue<Storage> : &releaseWeakValue);
    }

    Storage ModelObject::*const mField;
    OneToOneRelationship ModelObject::*const mMember;
    const std::uint32_t mFlags;
    void (*const mClientHandler)(ModelObject& object, ModelObject* value);
};

template <typename Storage>
class FieldMovableOneToOneDefinition final
    : public FieldOneToOneDefinition<Storage, MovableOneToOneRelationshipDefinition> {
public:
    using FieldOneToOneDefinition<Storage, MovableOneToOneRelationshipDefinition>::FieldOneToOneDefinition;

    void releaseValueForMove(ModelObject& object) override
    {
        if (this->getValue(object)) {
            this->replace(object, nullptr, false);
        }
    }
};

/// A one-to-many relationship stored in a vector field of the model class.
template <typename Storage>
class FieldOneToManyDefinition final : public OneToManyRelationshipDefinition {
public:
    using Descriptor = OneToManyRelationshipDescriptor<Storage>;

    explicit FieldOneToManyDefinition(const MemberDescriptor& row)
        : FieldOneToManyDefinition(row, descriptorOf<Descriptor>(row))
    {
    }

    SmartPtr<Member> getMember(ModelObject& object) override { return &instance(object); }
    /// The object's storage vector.
    std::vector<Storage>& getItems(ModelObject& object) { return object.*mField; }
    // Reads go through the base's list reads when it has them, so that a record's overrides answer.
    std::size_t getItemCount(ModelObject& object) override
    {
        return mReads != nullptr ? mReads->count(object) : getItems(object).size();
    }
    ModelObject* getItem(ModelObject& object, std::size_t index) override
    {
        return mReads != nullptr ? mReads->item(object, index) : itemAt(getItems(object), index);
    }
    std::size_t indexOf(ModelObject& object, const ModelObject* item) override
    {
        return mReads != nullptr ? mReads->indexOf(object, item) : indexOfItem(getItems(object), item);
    }
    /// Straight from the storage where no list reads stand in for it: walks of whole graphs ask every list.
    void collectItems(ModelObject& object, std::vector<ModelObject*>& items) override
    {
        if (mReads != nullptr) {
            OneToManyRelationshipDefinition::collectItems(object, items);
            return;
        }
        for (const Storage& item : getItems(object)) {
            items.push_back(pointerOf(item));
        }
    }

    bool isObservable() const override { return false; }
    bool isRequired() const override
    {
        return OneToManyRelationshipDefinition::isRequired() && !hasFlag(mFlags, MEMBER_NOT_CLONED);
    }

    /// A relationship that is not cloned stays empty in the copy.
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override
    {
        if (!hasFlag(mFlags, MEMBER_NOT_CLONED)) {
            OneToManyRelationshipDefinition::assign(copy, source, info);
        }
    }

    // Edits go through the base's list edits when it has them, so that a record's overrides run.
    void insertItem(ModelObject& object, ModelObject* item, std::size_t index) override
    {
        if (hasFlag(mFlags, MEMBER_NOT_EDITABLE)) {
            OneToManyRelationshipDefinition::insertItem(object, item, index);
        } else if (mEdits != nullptr) {
            mEdits->insert(object, item, index);
        } else {
            insertStored(object, item, index);
        }
    }

    void removeItem(ModelObject& object, ModelObject* item, std::size_t index, bool deleted) override
    {
        if (hasFlag(mFlags, MEMBER_NOT_EDITABLE)) {
            OneToManyRelationshipDefinition::removeItem(object, item, index, deleted);
        } else if (mEdits != nullptr) {
            mEdits->remove(object, item, index, deleted);
        } else {
            removeStored(object, item, index, deleted);
        }
    }

    void removeAllItems(ModelObject& object) override
    {
        if (hasFlag(mFlags, MEMBER_NOT_EDITABLE)) {
            OneToManyRelationshipDefinition::removeAllItems(object);
        } else if (mEdits != nullptr) {
            mEdits->removeAll(object);
        } else {
            removeAllStored(object);
        }
    }

    /// The generated insert-into.
    void insertStored(ModelObject& object, ModelObject* item, std::size_t index)
    {
        std::vector<Storage>& items = getItems(object);
        // A failed check may be switched off or ignored: the list is then left as it was, never written past.
        if (index > items.size()) {
            BASE_ASSERT(index <= items.size(), "Insertion index beyond the end of a relationship");
            return;
        }
        BASE_ASSERT(item || !isStrong(), "A strong relationship holds no null");
        OneToManyRelationship& member = instance(object);
        if (!hasFlag(mFlags, MEMBER_QUIET_ITEM_EDITS)) {
            object.notifyChildAdded(member, item);
        }
        items.emplace(items.begin() + static_cast<std::ptrdiff_t>(index), item);
        nameWeakly<Storage>(member, item);
        if (isStrong()) {
            own(*this, member, item);
            object.notifyChildAttached(item);
        }
    }

    /// The generated remove-from.
    void removeStored(ModelObject& object, ModelObject* item, std::size_t index, bool deleted)
    {
        std::vector<Storage>& items = getItems(object);
        if (index >= items.size() || pointerOf(items[index]) != item) {
            BASE_ASSERT(index < items.size() && pointerOf(items[index]) == item,
                        "The item to remove is not at its index");
            return;
        }
        OneToManyRelationship& member = instance(object);
        if (!hasFlag(mFlags, MEMBER_QUIET_ITEM_EDITS)) {
            object.notifyItemRemoved(member, item, index, deleted);
        }
        // Keeps the item alive until it no longer names this object as owner.
        [[maybe_unused]] const Storage removed = std::move(items[index]);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        disown(*this, member, item);
        unnameWeakly<Storage>(member, item);
    }

    /// The generated remove-all: an empty list announces nothing.
    void removeAllStored(ModelObject& object)
    {
        std::vector<Storage>& items = getItems(object);
        if (items.empty()) {
            return;
        }
        OneToManyRelationship& member = instance(object);
        object.notifyAllItemsRemoved(member);
        std::vector<Storage> removed;
        removed.swap(items);
        for (const Storage& item : removed) {
            unnameWeakly<Storage>(member, pointerOf(item));
        }
        releaseAll(isStrong() ? &member : nullptr, removed);
    }

    /// The list's own removal at every place that names target, which a list the front end may not edit takes
    /// as well, so that what the holder keeps in step with the list follows.
    void letGoOfWeakTarget(ModelObject& holder, ModelObject& target) override
    {
        std::vector<Storage>& items = getItems(holder);
        for (std::size_t index = indexOfItem(items, &target); index < items.size();
             index = indexOfItem(items, &target)) {
            const std::size_t count = items.size();
            if (mEdits != nullptr) {
                mEdits->remove(holder, &target, index, false);
            } else {
                removeStored(holder, &target, index, false);
            }
            // A record's removal that kept the item would never end the walk.
            if (items.size() == count && index < count && pointerOf(items[index]) == &target) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
    }

protected:
    void appendItem(ModelObject& object, ModelObject* item) override
    {
        std::vector<Storage>& items = getItems(object);
        // A list read or copied item by item starts with room for a few, not one.
        if (items.capacity() == 0) {
            items.reserve(FIRST_APPENDED_ROOM);
        }
        items.emplace_back(item);
        OneToManyRelationship& member = instance(object);
        own(*this, member, item);
        nameWeakly<Storage>(member, item);
    }

private:
    FieldOneToManyDefinition(const MemberDescriptor& row, const Descriptor& descriptor)
        : OneToManyRelationshipDefinition(base::core::String(row.name), row.id, isTransientRow(row),
                                          checkedStrength<Storage>(descriptor.strength),
                                          base::core::String(descriptor.targetClassName), descriptor.minimumCount,
                                          descriptor.maximumCount, descriptor.hasMaximum),
          mField(descriptor.field),
          mMember(descriptor.member),
          mFlags(row.flags),
          mEdits(descriptor.edits),
          mReads(descriptor.reads)
    {
    }

    OneToManyRelationship& instance(ModelObject& object)
    {
        return instanceOf(object, mMember, mField, *this,
                          IS_COUNTED<Storage> ? &releaseHeldItems<Storage> : &releaseWeakItems);
    }

    std::vector<Storage> ModelObject::*const mField;
    OneToManyRelationship ModelObject::*const mMember;
    const std::uint32_t mFlags;
    const ListEditHandlers* const mEdits;
    const ListReadHandlers* const mReads;
};

/// The generated definition behind definition, whichever storage it keeps: edit(field definition).
template <typename Edit>
void withFieldList(OneToManyRelationshipDefinition& definition, Edit edit)
{
    if (auto* counted = dynamic_cast<FieldOneToManyDefinition<SmartPtr<ModelObject>>*>(&definition)) {
        edit(*counted);
    } else if (auto* weak = dynamic_cast<FieldOneToManyDefinition<ModelObject*>*>(&definition)) {
        edit(*weak);
    } else {
        BASE_ASSERT(false, "A generated list edit on a relationship that is not generated");
    }
}

} // namespace

template <typename Storage, bool Movable>
MemberDefinition* OneToOneRelationshipDescriptor<Storage, Movable>::create(const MemberDescriptor& row)
{
    if constexpr (Movable) {
        return new FieldMovableOneToOneDefinition<Storage>(row);
    } else {
        return new FieldOneToOneDefinition<Storage, OneToOneRelationshipDefinition>(row);
    }
}

template <typename Storage>
MemberDefinition* OneToManyRelationshipDescriptor<Storage>::create(const MemberDescriptor& row)
{
    return new FieldOneToManyDefinition<Storage>(row);
}

void insertStoredItem(OneToManyRelationshipDefinition& definition, ModelObject& object, ModelObject* item,
                      std::size_t index)
{
    withFieldList(definition, [&](auto& list) { list.insertStored(object, item, index); });
}

void removeStoredItem(OneToManyRelationshipDefinition& definition, ModelObject& object, ModelObject* item,
                      std::size_t index, bool deleted)
{
    withFieldList(definition, [&](auto& list) { list.removeStored(object, item, index, deleted); });
}

void removeAllStoredItems(OneToManyRelationshipDefinition& definition, ModelObject& object)
{
    withFieldList(definition, [&](auto& list) { list.removeAllStored(object); });
}

template struct OneToOneRelationshipDescriptor<ModelObject*, false>;
template struct OneToOneRelationshipDescriptor<SmartPtr<ModelObject>, false>;
template struct OneToOneRelationshipDescriptor<ModelObject*, true>;
template struct OneToOneRelationshipDescriptor<SmartPtr<ModelObject>, true>;
template struct OneToManyRelationshipDescriptor<ModelObject*>;
template struct OneToManyRelationshipDescriptor<SmartPtr<ModelObject>>;

} // namespace orrery::core
