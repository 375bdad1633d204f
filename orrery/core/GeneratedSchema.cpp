#include "orrery/core/GeneratedSchema.h"

#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/GeneratedOperations.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"

#include <type_traits>

namespace orrery::core {

template <typename Root>
GeneratedClassDefinition<Root>::GeneratedClassDefinition(const ClassDescriptor& descriptor)
    : Root(base::core::String(descriptor.name), descriptor.id), mDescriptor(descriptor)
{
}

template <typename Root>
ModelObject* GeneratedClassDefinition<Root>::newInstance() const
{
    // The object only reads its class, which is immutable once the schema is built.
    return mDescriptor.newInstance ? mDescriptor.newInstance(const_cast<GeneratedClassDefinition&>(*this))
                                   : Root::newInstance();
}

template <typename Root>
base::core::SmartPtr<base::core::Object> GeneratedClassDefinition<Root>::newDefaultInstance() const
{
    if (!mDescriptor.newDefaultInstance) {
        return Root::newDefaultInstance();
    }
    base::core::SmartPtr<ModelObject> object(
        mDescriptor.newDefaultInstance(const_cast<GeneratedClassDefinition&>(*this)));
    object->initializeProperties();
    return object;
}

template <typename Root>
void GeneratedClassDefinition<Root>::initializeSuperClass()
{
    if (!mDescriptor.superClass) {
        const CoreModuleDefinition* core = this->getModel()->getCoreModule();
        if constexpr (std::is_same_v<Root, UniqueObjectClassDefinition>) {
            this->setSuperClass(core->getUniqueObjectClass());
        } else {
            this->setSuperClass(core->getObjectClass());
        }
        return;
    }
    ClassDefinition* superClass = this->getModel()->getClass(base::core::String(mDescriptor.superClass));
    BASE_ASSERT(superClass, "The super class of a generated class is not registered");
    this->setSuperClass(superClass);
}

template <typename Root>
void GeneratedClassDefinition<Root>::createMembers()
{
    Root::createMembers();
    addMembersDeclaredBy(this);
    linkFlushedOperations(*this);
}

template <typename Root>
void GeneratedClassDefinition<Root>::addMembersDeclaredBy(const ClassDefinition* declaringClass)
{
    const auto* generated = dynamic_cast<const GeneratedClassDefinition*>(declaringClass);
    if (!generated) {
        return;
    }
    addMembersDeclaredBy(declaringClass->getSuperClass());
    for (const MemberDescriptor& row : generated->mDescriptor.members) {
        this->addMember(row.create(row));
    }
}

template class GeneratedClassDefinition<ObjectClassDefinition>;
template class GeneratedClassDefinition<UniqueObjectClassDefinition>;

namespace {

ObjectClassDefinition* createClass(const ClassDescriptor& descriptor)
{
    if (descriptor.root == ClassRoot::UNIQUE_OBJECT) {
        return new GeneratedClassDefinition<UniqueObjectClassDefinition>(descriptor);
    }
    return new GeneratedClassDefinition<ObjectClassDefinition>(descriptor);
}

EnumDefinition* createEnum(const EnumDescriptor& descriptor)
{
    auto* enumeration = new EnumDefinition(base::core::String(descriptor.name), descriptor.id);
    for (const EnumValue* value : descriptor.values) {
        enumeration->addValue(value);
    }
    return enumeration;
}

} // namespace

GeneratedModule::GeneratedModule(const ModuleDescriptor& descriptor)
    : ModuleDefinition(base::core::String(descriptor.name)), mDescriptor(descriptor)
{
    mObjectClasses.reserve(descriptor.classes.size());
    for (const ClassDescriptor* classDescriptor : descriptor.classes) {
        ObjectClassDefinition* classDefinition = createClass(*classDescriptor);
        addClass(classDefinition);
        mObjectClasses.push_back(classDefinition);
    }
    for (const EnumDescriptor* enumDescriptor : descriptor.enums) {
        addEnum(createEnum(*enumDescriptor));
    }
}

GeneratedModule::~GeneratedModule() = default;

void GeneratedModule::initializeClasses()
{
    Model* model = getModel();
    addDependency(model->getCoreModule());
    for (const ModuleDescriptor* dependency : mDescriptor.dependencies) {
        addDependency(model->getModule(base::core::String(dependency->name)));
    }
    for (ObjectClassDefinition* classDefinition : mObjectClasses) {
        classDefinition->initializeSuperClass();
    }
    for (ObjectClassDefinition* classDefinition : mObjectClasses) {
        classDefinition->createMembers();
    }
}

EnumDefinition* findEnum(const Model& model, const EnumIdentity& identity)
{
    return identity.id != 0 ? model.getEnum(identity.id) : model.getEnum(base::core::String(identity.qualifiedName));
}

EnumDefinition& enumIn(const Model& model, const EnumIdentity& identity)
{
    EnumDefinition* enumeration = findEnum(model, identity);
    BASE_ASSERT(enumeration, "A generated enumeration was looked up in a model that does not hold it");
    return *enumeration;
}

EnumDefinition& enumInSlot(const ModuleDefinition& module, std::size_t slot, const char* name)
{
    BASE_ASSERT(slot < module.getEnums().size() && module.getEnums()[slot]->getName().toUtf8() == name,
                "A generated enumeration was looked up in a module that does not hold it");
    return *module.getEnums()[slot];
}

ModuleDefinition& registerModule(Model& model, const ModuleDescriptor& descriptor)
{
    auto* registered = dynamic_cast<GeneratedModule*>(model.getModule(base::core::String(descriptor.name)));
    if (registered && &registered->getDescriptor() == &descriptor) {
        return *registered;
    }
    for (const ModuleDescriptor* dependency : descriptor.dependencies) {
        registerModule(model, *dependency);
    }
    auto* module = new GeneratedModule(descriptor);
    model.addModule(module);
    module->initializeClasses();
    return *module;
}

} // namespace orrery::core
