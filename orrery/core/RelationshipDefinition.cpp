#include "orrery/core/RelationshipDefinition.h"

#include "orrery/core/BadObjectReferenceException.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CloneInformation.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnexpectedObjectTypeException.h"

#include "base/core/Assert.h"

namespace orrery::core {

namespace {

bool isAncestorOf(const ModelObject& candidate, const ModelObject& object)
{
    for (const ModelObject* owner = object.getOwner(); owner; owner = owner->getOwner()) {
        if (owner == &candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

RelationshipDefinition::RelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                                               const base::core::String& strength,
                                               const base::core::String& targetClassName)
    : PropertyDefinition(name, id, transient), mStrength(&strength), mTargetClassName(targetClassName)
{
}

ClassDefinition* RelationshipDefinition::getTargetClass() const
{
    // The model of the declaring class, as getModel answers, without the walk through the member's module.
    const ClassDefinition* declaringClass = getClassDefinition();
    const Model* model = declaringClass ? declaringClass->getModel() : nullptr;
    if (!model) {
        return nullptr;
    }
    return mTargetClass.get(model->getRevision(), [&] { return model->getClass(mTargetClassName); });
}

ModelObject& RelationshipDefinition::checkTargetClass(ModelObject& object) const
{
    return checkTargetClass(object, *object.getClassDefinition());
}

ModelObject& RelationshipDefinition::checkTargetClass(ModelObject& object, const ClassDefinition& foundClass) const
{
    ClassDefinition* targetClass = getTargetClass();
    BASE_ASSERT(targetClass, "The target class of a relationship is not registered");
    if (!foundClass.isSameOrSubclassOf(*targetClass)) {
        throw UnexpectedObjectTypeException(*targetClass, foundClass);
    }
    return object;
}

void RelationshipDefinition::letGoOfWeakTarget(ModelObject&, ModelObject&) {}

bool RelationshipDefinition::mayHold(const ModelObject& object, const ReadInfo& info) const
{
    // An owner may take an object read earlier only while nothing owns it and it is not one of the objects
    // still being read (its future holder or an ancestor of it): no object gets two owners or owns itself.
    return !isStrong() || (!object.getOwnerReference() && !info.isBeingRead(&object));
}

ModelObject* RelationshipDefinition::readRelatedObject(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                                       const io::TypeIdentifier& type)
{
    if (&type == &io::NullObjectTypeIdentifier::INSTANCE) {
        return nullptr;
    }
    if (&type == &io::ObjectTypeIdentifier::INSTANCE) {
        ClassDefinition* targetClass = getTargetClass();
        BASE_ASSERT(targetClass, "The target class of a relationship is not registered");
        // info holds the object until the read ends.
        ModelObject* object = targetClass->readClassHeader(input).readObjectBody(input, options, info).get();
        if (!isStrong()) {
            info.addLink(*this, *object);
        }
        return object;
    }
    if (&type == &io::ExternalObjectReferenceTypeIdentifier::INSTANCE) {
        const base::core::String reference = type.readAsExternalObjectReference(input);
        ModelObject* resolved = options.resolveExternalReference(*this, reference);
        if (!resolved || !mayHold(*resolved, info)) {
            throw InvalidExternalReferenceException(*this, reference);
        }
        return &checkTargetClass(*resolved);
    }
    // Any other kind either reads as a back reference or throws CannotConvertTypeException.
    const std::int32_t referenceIndex = type.readAsObjectReference(input);
    ModelObject* referenced = info.findObject(referenceIndex);
    if (!referenced || !mayHold(*referenced, info)) {
        throw BadObjectReferenceException(*this, referenceIndex);
    }
    // The class noted when the object was read: a back reference may name any object of the read, and most lie
    // out of the cache by now.
    ModelObject& checked = checkTargetClass(*referenced, *info.findObjectClass(referenceIndex));
    if (!isStrong()) {
        info.addLink(*this, checked);
    }
    return &checked;
}

bool RelationshipDefinition::mustWaitForCopy(const ModelObject& item, const CloneInformation& info) const
{
    return !isWeak() && info.mayWait() && item.getOwner() && !info.getCopy(&item) &&
           !isAncestorOf(item, info.getCopyRoot());
}

ModelObject* RelationshipDefinition::redirectReference(ModelObject& item, CloneInformation& info,
                                                       base::core::SmartPtr<ModelObject>& keep)
{
    if (ModelObject* copy = info.getCopy(&item)) {
        return copy;
    }
    if (isAncestorOf(item, info.getCopyRoot())) {
        return nullptr;
    }
    if (isWeak()) {
        return &item;
    }
    keep = item.getClassDefinition()->copyObject(item, info);
    return keep.get();
}

} // namespace orrery::core
