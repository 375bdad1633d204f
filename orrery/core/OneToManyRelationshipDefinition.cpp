/*
 * Moves an ordered list of objects between a model object, a stream and a clone, reaching the
 * storage only through getItemCount, getItem and appendItem. Reading and copying both end in
 * appendItem, while writing and collecting walk the indices from zero. Strength decides the path:
 * a strong list copies its items at once and refuses null, whereas weak and shared lists put their
 * copying off through the clone information. Edits and item listeners abort unless a subclass
 * overrides them.
 */
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CloneInformation.h"
#include "orrery/core/InvalidNumberOfObjectsInOneToManyRelationshipException.h"
#include "orrery/core/ListType.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NullValueNotAllowedException.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/ValueType.h"

#include "base/core/Assert.h"
#include "base/core/Value.h"

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/OneToManyRelationshipDefinition";

[[noreturn]] void reportCannotEditItems(int line)
{
    base::core::reportAbort("Illegal state: Cannot edit items", SOURCE, line);
}

} // namespace

OneToManyRelationshipDefinition::OneToManyRelationshipDefinition(const base::core::String& name, std::int32_t id,
                                                                 bool transient, const base::core::String& strength,
                                                                 const base::core::String& targetClassName,
                                                                 std::uint64_t minimumCount,
                                                                 std::uint64_t maximumCount, bool hasMaximum)
    : RelationshipDefinition(name, id, transient, strength, targetClassName),
      mMinimumCount(minimumCount),
      mMaximumCount(maximumCount),
      mHasMaximum(hasMaximum)
{
}

base::core::SmartPtr<Type> OneToManyRelationshipDefinition::getType() const
{
    ClassDefinition* targetClass = getTargetClass();
    BASE_ASSERT(targetClass, "The target class of a relationship is not registered");
    return new ValueType(new ListType(targetClass->getType()));
}

const io::TypeIdentifier* OneToManyRelationshipDefinition::getTypeIdentifier() const
{
    // read recognises a list by comparing addresses with this one instance, so an equal but
    // separate identifier would be taken for a single value.
    return &io::ObjectListTypeIdentifier::INSTANCE;
}

base::core::SmartPtr<const base::core::Object> OneToManyRelationshipDefinition::getValueAsObject(ModelObject& object)
{
    auto* items = new base::core::Vector<base::core::SmartPtr<ModelObject>>();
    const std::size_t count = getItemCount(object);
    items->get().reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        items->get().emplace_back(getItem(object, index));
    }
    return items;
}

void OneToManyRelationshipDefinition::assign(ModelObject& copy, ModelObject& source, CloneInformation& info)
{
    const std::size_t count = getItemCount(source);
    if (isStrong()) {
        for (std::size_t index = 0; index < count; ++index) {
            ModelObject& item = *getItem(source, index);
            // The temporary smart pointer keeps the new copy alive until appendItem has returned,
            // by which time the strong list owns it.
            appendItem(copy, item.getClassDefinition()->copyObject(item, info).get());
        }
        return;
    }
    if (count == 0) {
        return;
    }
    // The items are appended in order, so the list waits as a whole; while it waits, it copies the items that
    // need not wait (early keeps them), since one of those may own what another list waits for.
    info.deferReference(isWeak(), [this, &copy, &source, &info,
                                   early = std::vector<base::core::SmartPtr<ModelObject>>()]() mutable {
        // Each run decides afresh whether to wait, and nothing is appended before the decision.
        // For a shared list [A, B] where only B must wait, the first run redirects A, keeps what
        // that made in early and returns false; once B is ready, the second loop appends both in
        // order. copy, source and info are captured by reference and must outlive the wait.
        bool waits = false;
        // A weak list skips this loop, so it never waits here and is appended on its first run.
        for (std::size_t index = 0; index < getItemCount(source) && !isWeak(); ++index) {
            ModelObject* item = getItem(source, index);
            if (!item) {
                continue;
            }
            if (mustWaitForCopy(*item, info)) {
                waits = true;
                continue;
            }
            base::core::SmartPtr<ModelObject> made;
            redirectReference(*item, info, made);
            if (made) {
                early.push_back(std::move(made));
            }
        }
        if (waits) {
            return false;
        }
        for (std::size_t index = 0; index < getItemCount(source); ++index) {
            ModelObject* item = getItem(source, index);
            // keep holds an object that redirectReference makes until appendItem has run.
            base::core::SmartPtr<ModelObject> keep;
            ModelObject* redirected = item ? redirectReference(*item, info, keep) : nullptr;
            // Tells a null item from one that was redirected to nothing: [A, null, B], with B
            // becoming nothing, gives the copy of A followed by null.
            if (redirected || !item) {
                appendItem(copy, redirected);
            }
        }
        return true;
    });
}

void OneToManyRelationshipDefinition::read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                           const io::TypeIdentifier& streamType, ModelObject& object)
{
    // Counts only what this input supplies, not items that the object already holds. Nulls in a
    // weak or shared list count too.
    std::uint64_t count = 0;
    if (&streamType == &io::ObjectListTypeIdentifier::INSTANCE) {
        input.readObjectListBegin();
        while (!input.isAtObjectListEnd()) {
            appendReadItem(object, readRelatedObject(input, options, info, input.readObjectListItemType()));
            ++count;
        }
        // A single null appends nothing and leaves count at 0, so it passes as an empty list when
        // the minimum is 0 and throws below when the minimum is 1. It never reaches the null check
        // of appendReadItem, even for a strong relationship.
        input.readObjectListEnd();
    } else if (ModelObject* item = readRelatedObject(input, options, info, streamType)) {
        appendItem(object, item);
        count = 1;
    }
    if (count < mMinimumCount || (mHasMaximum && count > mMaximumCount)) {
        throw InvalidNumberOfObjectsInOneToManyRelationshipException(*this, count);
    }
}

void OneToManyRelationshipDefinition::appendReadItem(ModelObject& object, ModelObject* item)
{
    if (!item && isStrong()) {
        throw NullValueNotAllowedException(*this);
    }
    appendItem(object, item);
}

void OneToManyRelationshipDefinition::writeValue(ModelObject& object, WriteOptions& options,
                                                 io::ObjectOutput& output, WriteInfo& info)
{
    output.writeObjectListBegin();
    const std::size_t count = getItemCount(object);
    for (std::size_t index = 0; index < count; ++index) {
        writeObjectValue(getItem(object, index), options, output, info);
    }
    output.writeObjectListEnd();
}

void OneToManyRelationshipDefinition::collectItems(ModelObject& object, std::vector<ModelObject*>& items)
{
    // Adds to whatever items already contains, without clearing it; the pointers carry no
    // ownership, and nulls of a weak or shared list are passed on.
    const std::size_t count = getItemCount(object);
    for (std::size_t index = 0; index < count; ++index) {
        items.push_back(getItem(object, index));
    }
}

void OneToManyRelationshipDefinition::insertItem(ModelObject&, ModelObject*, std::size_t)
{
    // Reading and copying use appendItem instead, so a relationship that leaves the edits as they
    // are here can still be loaded and cloned.
    reportCannotEditItems(363);
}

void OneToManyRelationshipDefinition::removeItem(ModelObject&, ModelObject*, std::size_t, bool)
{
    reportCannotEditItems(373);
}

void OneToManyRelationshipDefinition::removeAllItems(ModelObject&)
{
    reportCannotEditItems(378);
}

void OneToManyRelationshipDefinition::addItemListener(ModelObject&, base::core::Object*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not observable", SOURCE, 390);
}

void OneToManyRelationshipDefinition::removeItemListener(ModelObject&, base::core::Object*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not observable", SOURCE, 397);
}

} // namespace orrery::core
