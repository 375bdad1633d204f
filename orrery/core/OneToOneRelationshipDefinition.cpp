/*
 * Moves the single value of a relationship between objects, streams and clones, leaving the
 * storage itself to subclasses through getValue and storeValue. Reading and copying call
 * storeValue only with a real object, so an absent value never overwrites anything. Copying
 * depends on ownership: a strong value is cloned at once, while other references are handed to
 * CloneInformation as a callback. The edit and listener methods here only report an illegal state.
 */
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CloneInformation.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NullValueNotAllowedException.h"
#include "orrery/core/ValueType.h"

#include "base/core/Assert.h"

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/OneToOneRelationshipDefinition";

} // namespace

OneToOneRelationshipDefinition::OneToOneRelationshipDefinition(const base::core::String& name, std::int32_t id,
                                                               bool transient, const base::core::String& strength,
                                                               const base::core::String& targetClassName,
                                                               bool nullable)
    : RelationshipDefinition(name, id, transient, strength, targetClassName), mNullable(nullable)
{
}

base::core::SmartPtr<Type> OneToOneRelationshipDefinition::getType() const
{
    // The target class is looked up on each call, so it must be registered before the type is
    // asked for.
    ClassDefinition* targetClass = getTargetClass();
    BASE_ASSERT(targetClass, "The target class of a relationship is not registered");
    return new ValueType(targetClass->getType());
}

const io::TypeIdentifier* OneToOneRelationshipDefinition::getTypeIdentifier() const
{
    BASE_ASSERT_AT(false, "Unsupported operation", __PRETTY_FUNCTION__, SOURCE, 41);
    return nullptr;
}

base::core::SmartPtr<const base::core::Object> OneToOneRelationshipDefinition::getValueAsObject(ModelObject& object)
{
    return getValue(object);
}

void OneToOneRelationshipDefinition::assign(ModelObject& copy, ModelObject& source, CloneInformation& info)
{
    // An empty source leaves the copy as it is, which is correct for a new object because it
    // starts without a value.
    ModelObject* value = getValue(source);
    if (!value) {
        return;
    }
    if (isStrong()) {
        // The temporary smart pointer keeps the new object alive until the statement ends, by
        // which time storeValue has made the copy its owner.
        storeValue(copy, value->getClassDefinition()->copyObject(*value, info).get());
        return;
    }
    // A weak or shared target may itself be part of the copied graph, so which object to store can
    // be unknown at this point. The callback holds copy and info by reference and value as a plain
    // pointer, so all three must stay alive until it has run.
    info.deferReference(isWeak(), [this, &copy, value, &info] {
        // False means that the target's copy is still awaited and nothing was stored; true means
        // that the reference is settled.
        if (mustWaitForCopy(*value, info)) {
            return false;
        }
        // Declared outside the condition so that an object which redirectReference places in it is
        // still alive when storeValue runs.
        base::core::SmartPtr<ModelObject> keep;
        // A null result also settles the reference: the copy then holds no value.
        if (ModelObject* redirected = redirectReference(*value, info, keep)) {
            storeValue(copy, redirected);
        }
        return true;
    });
}

void OneToOneRelationshipDefinition::read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                          const io::TypeIdentifier& streamType, ModelObject& object)
{
    ModelObject* value = readRelatedObject(input, options, info, streamType);
    // storeValue must not get null, so a permitted null from the input leaves object's present
    // value untouched.
    if (value) {
        storeValue(object, value);
    } else if (!mNullable) {
        throw NullValueNotAllowedException(*this);
    }
}

void OneToOneRelationshipDefinition::writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output,
                                                WriteInfo& info)
{
    writeObjectValue(getValue(object), options, output, info);
}

std::size_t OneToOneRelationshipDefinition::getItemCount(ModelObject& object)
{
    // The condition groups as (!mNullable || getValue(object)) ? 1 : 0. A required relationship
    // that is still empty therefore counts 1, although getItem then returns null and collectItems
    // adds nothing.
    return !mNullable || getValue(object) ? 1 : 0;
}

void OneToOneRelationshipDefinition::collectItems(ModelObject& object, std::vector<ModelObject*>& items)
{
    // Appends without clearing, so a caller that reuses the vector must empty it first.
    if (ModelObject* value = getValue(object)) {
        items.push_back(value);
    }
}

void OneToOneRelationshipDefinition::addValueListener(ModelObject&, base::core::Object*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not observable", SOURCE, 273);
}

void OneToOneRelationshipDefinition::removeValueListener(ModelObject&, base::core::Object*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not observable", SOURCE, 280);
}

void OneToOneRelationshipDefinition::setValue(ModelObject&, ModelObject*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not settable", SOURCE, 287);
}

void OneToOneRelationshipDefinition::setValueFromClient(ModelObject&, ModelObject*)
{
    base::core::reportAbort(base::core::String("Illegal state: ") + getName() + " is not settable", SOURCE, 294);
}

} // namespace orrery::core
