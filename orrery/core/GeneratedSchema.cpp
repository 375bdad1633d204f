#include "orrery/core/GeneratedSchema.h"

#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/GeneratedOperations.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <new>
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
    auto& classDefinition = const_cast<GeneratedClassDefinition&>(*this);
    const RecordFactory factory = mDescriptor.installedInstance != nullptr ? *mDescriptor.installedInstance
                                                                           : mDescriptor.newInstance;
    return factory != nullptr ? factory(classDefinition) : Root::newInstance();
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
    // A subclass in an earlier slot has its super class create its members first (see addMembersDeclaredBy);
    // the module's own turn then finds them made.
    if (!this->getMembers().empty()) {
        return;
    }
    Root::createMembers();
    // The framework's own members, copied like the generated ones, belong to the framework class below.
    const ClassDefinition* framework = this->getSuperClass();
    while (dynamic_cast<const GeneratedClassDefinition*>(framework)) {
        framework = framework->getSuperClass();
    }
    for (const auto& member : this->getMembers()) {
        if (MemberDefinition* declared = framework ? framework->getMember(member->getName()) : nullptr) {
            member->setDeclaringClass(declared->getClassDefinition());
        }
    }
    addMembersDeclaredBy(this);
    linkFlushedOperations(*this);
}

template <typename Root>
void GeneratedClassDefinition<Root>::addMembersDeclaredBy(const ClassDefinition* declaringClass)
{
    auto* generated = dynamic_cast<GeneratedClassDefinition*>(const_cast<ClassDefinition*>(declaringClass));
    if (!generated) {
        return;
    }
    if (generated != this) {
        // The inherited members are the super class's own definitions, not copies: a subclass makes neither
        // them nor their names again, so a deep tree costs what its own members cost. Each keeps the class that
        // declares it and its place, since the root's members come first in every class of the tree.
        generated->createMembers();
        this->inheritMembers(*generated, this->getMembers().size());
        return;
    }
    addMembersDeclaredBy(declaringClass->getSuperClass());
    for (const MemberDescriptor& row : generated->mDescriptor.members) {
        MemberDefinition* member = row.create(row);
        // Each class holds a copy of its inherited members, yet the copy belongs to the class that declares it:
        // what a change concerns comes from the changed object, never from the definition. A replacement only
        // narrows the member it replaces, so it stays the member of the class that declared that one.
        ClassDefinition* owner = const_cast<ClassDefinition*>(declaringClass);
        if ((row.flags & MEMBER_REPLACES) != 0) {
            if (const MemberDefinition* replaced = this->getMember(member->getName())) {
                owner = replaced->getClassDefinition();
            }
            this->replaceMember(member);
        } else {
            this->addMember(member, row.kind);
        }
        member->setDeclaringClass(owner);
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

SlotBuildHook slotBuildHook = nullptr;

/// "Cannot build the class <module>.<class>: <reason>".
base::core::String classFailure(const ModuleDescriptor& module, const ClassDescriptor& classDescriptor,
                                const base::core::String& reason)
{
    return base::core::String("Cannot build the class ") + base::core::String(module.name) + "." +
           base::core::String(classDescriptor.name) + ": " + reason;
}

} // namespace

void setSlotBuildHookForTesting(SlotBuildHook hook) noexcept
{
    slotBuildHook = hook;
}

GeneratedModule::GeneratedModule(const ModuleDescriptor& descriptor)
    : ModuleDefinition(base::core::String(descriptor.name)), mDescriptor(descriptor)
{
    if (descriptor.instance) {
        *descriptor.instance = this;
    }
    try {
        buildSlots();
    } catch (...) {
        // The base destructor alone would release the slots first to last; the module promises the reverse.
        releaseSlots();
        if (descriptor.instance) {
            *descriptor.instance = nullptr;
        }
        throw;
    }
}

GeneratedModule::~GeneratedModule()
{
    if (mDescriptor.instance && *mDescriptor.instance == this) {
        *mDescriptor.instance = nullptr;
    }
    releaseSlots();
}

void GeneratedModule::buildSlots()
{
    mSlots.reserve(mDescriptor.classes.size() + mDescriptor.enums.size());
    // Each definition is in its slot before the module adds it, so a failure never leaves one the slots miss.
    const auto fill = [this](auto* definition, auto add) {
        mSlots.emplace_back(definition);
        (this->*add)(definition);
    };
    for (const ClassDescriptor* classDescriptor : mDescriptor.classes) {
        // The start-up that fails here reports one line: it names the class, since a slot number means nothing
        // to whoever reads the log.
        try {
            beforeSlot();
            fill(createClass(*classDescriptor), &GeneratedModule::addClass);
        } catch (const base::core::Exception& exception) {
            throw base::core::RuntimeException(classFailure(mDescriptor, *classDescriptor, exception.getMessage()));
        } catch (const std::bad_alloc&) {
            throw base::core::RuntimeException(
                classFailure(mDescriptor, *classDescriptor, base::core::String("out of memory")));
        }
    }
    for (const EnumDescriptor* enumDescriptor : mDescriptor.enums) {
        beforeSlot();
        fill(createEnum(*enumDescriptor), &GeneratedModule::addEnum);
    }
}

void GeneratedModule::beforeSlot() const
{
    if (slotBuildHook) {
        slotBuildHook(mDescriptor, mSlots.size());
    }
}

void GeneratedModule::releaseSlots() noexcept
{
    while (!mSlots.empty()) {
        mSlots.pop_back();
    }
}

void GeneratedModule::initializeClasses()
{
    Model* model = getModel();
    if (mDescriptor.dependencies.empty()) {
        addDependency(model->getCoreModule());
    }
    for (const ModuleDescriptor* dependency : mDescriptor.dependencies) {
        addDependency(model->getModule(base::core::String(dependency->name)));
    }
    const std::size_t classCount = mDescriptor.classes.size();
    for (std::size_t slot = 0; slot < classCount; ++slot) {
        static_cast<ObjectClassDefinition*>(mSlots[slot].get())->initializeSuperClass();
    }
    for (std::size_t slot = 0; slot < classCount; ++slot) {
        static_cast<ObjectClassDefinition*>(mSlots[slot].get())->createMembers();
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

namespace {

void registerNew(Model& model, const ModuleDescriptor& descriptor)
{
    for (const ModuleDescriptor* dependency : descriptor.dependencies) {
        registerModule(model, *dependency);
    }
    // The registration's own reference: released on every path, so a module the model never took is freed.
    const base::core::SmartPtr<GeneratedModule> module(new GeneratedModule(descriptor));
    model.addModule(module.get());
    module->initializeClasses();
}

} // namespace

ModuleDefinition& registerModule(Model& model, const ModuleDescriptor& descriptor)
{
    const base::core::String name(descriptor.name);
    if (descriptor.instance) {
        registerModuleOnce(model, descriptor);
    } else {
        auto* registered = dynamic_cast<GeneratedModule*>(model.getModule(name));
        if (!registered || &registered->getDescriptor() != &descriptor) {
            registerNew(model, descriptor);
        }
    }
    auto* module = dynamic_cast<GeneratedModule*>(model.getModule(name));
    if (!module || &module->getDescriptor() != &descriptor) {
        throw base::core::RuntimeException(base::core::String("Illegal state: The module ") + name +
                                           " is registered in another model");
    }
    return *module;
}

void registerModuleOnce(Model& model, const ModuleDescriptor& descriptor)
{
    BASE_ASSERT(descriptor.instance, "Only a module that exists once per process is registered once");
    if (*descriptor.instance) {
        return;
    }
    registerNew(model, descriptor);
}

} // namespace orrery::core
