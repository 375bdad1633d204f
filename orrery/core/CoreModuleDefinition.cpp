/*
 * Makes the two built-in classes and completes them in its constructor, the object class first.
 */
#include "orrery/core/CoreModuleDefinition.h"

#include "orrery/core/UniqueObjectClassDefinition.h"

namespace orrery::core {

CoreModuleDefinition::CoreModuleDefinition()
    : ModuleDefinition("core"),
      mObjectClass(new ObjectClassDefinition("object", OBJECT_CLASS_ID)),
      mUniqueObjectClass(new UniqueObjectClassDefinition("unique_object", UNIQUE_OBJECT_CLASS_ID))
{
    // Both classes join the module before either is set up, so their qualified names exist when
    // their members are made.
    addClass(mObjectClass.get());
    addClass(mUniqueObjectClass.get());
    mObjectClass->initializeSuperClass();
    mObjectClass->createMembers();
    mUniqueObjectClass->initializeSuperClass();
    mUniqueObjectClass->createMembers();
}

CoreModuleDefinition::~CoreModuleDefinition() = default;

} // namespace orrery::core
