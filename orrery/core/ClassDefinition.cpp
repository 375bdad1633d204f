#include "orrery/core/ClassDefinition.h"

#include "orrery/core/ClassType.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/internal/Lookup.h"

#include "base/core/Assert.h"

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/ClassDefinition";

// Room for the members of nearly every class, so that building the schema rarely reallocates.
constexpr std::size_t RESERVED_MEMBERS = 64;

} // namespace

ClassDefinition::ClassDefinition(const base::core::String& name, std::int32_t id)
    : DefinitionWithType(name), mId(id), mType(new ClassType(*this))
{
    mMembers.reserve(RESERVED_MEMBERS);
}

ClassDefinition::~ClassDefinition() = default;

base::core::SmartPtr<Type> ClassDefinition::getType() const
{
    return mType;
}

void ClassDefinition::setSuperClass(ClassDefinition* superClass)
{
    mSuperClass = superClass;
    if (superClass) {
        superClass->mSubclasses.push_back(this);
    }
}

void ClassDefinition::setModule(ModuleDefinition* module)
{
    mModule = module;
    mQualifiedName = internal::qualify(module->getName(), getName());
}

bool ClassDefinition::isSameOrSubclassOf(const ClassDefinition& other) const noexcept
{
    for (const ClassDefinition* current = this; current; current = current->mSuperClass) {
        if (current == &other) {
            return true;
        }
    }
    return false;
}

void ClassDefinition::addMember(MemberDefinition* member)
{
    member->setDeclaringClass(this);
    mMembers.emplace_back(member);
    mMembersByName[member->getName()] = member;
    if (member->getId() != 0) {
        mMembersById[member->getId()] = member;
    }
    if (auto* property = dynamic_cast<PropertyDefinition*>(member)) {
        mProperties.push_back(property);
    }
    if (auto* attribute = dynamic_cast<AttributeDefinition*>(member)) {
        mAttributes.push_back(attribute);
    } else if (auto* relationship = dynamic_cast<RelationshipDefinition*>(member)) {
        mRelationships.push_back(relationship);
        if (relationship->isStrong()) {
            mStrongRelationships.push_back(relationship);
        }
    } else if (auto* operation = dynamic_cast<OperationDefinition*>(member)) {
        mOperations.push_back(operation);
    }
}

MemberDefinition* ClassDefinition::getMember(const base::core::String& name) const
{
    const auto found = mMembersByName.find(name);
    return found == mMembersByName.end() ? nullptr : found->second;
}

MemberDefinition* ClassDefinition::getMember(std::int32_t id) const
{
    const auto found = mMembersById.find(id);
    return found == mMembersById.end() ? nullptr : found->second;
}

base::core::SmartPtr<base::core::Object> ClassDefinition::newDefaultInstance() const
{
    base::core::reportAbort(base::core::String("Illegal state: ") + mQualifiedName +
                                " does not have a default constructor",
                            SOURCE, 381);
}

ModelObject* ClassDefinition::newInstance() const
{
    base::core::reportAbort("Illegal state: Cannot allocate an instance of a class that is abstract", SOURCE, 389);
}

} // namespace orrery::core
