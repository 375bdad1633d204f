// orrery/core/CoreModuleDefinition.h — the built-in module "core" that every Model registers first: the
// abstract root classes "object" (id 10) and "unique_object" (id 11) of every managed class.
#pragma once

#include "orrery/core/ModuleDefinition.h"

namespace orrery::core {

class ObjectClassDefinition;
class UniqueObjectClassDefinition;

class CoreModuleDefinition final : public ModuleDefinition {
public:
    static constexpr std::int32_t OBJECT_CLASS_ID = 10;
    static constexpr std::int32_t UNIQUE_OBJECT_CLASS_ID = 11;

    /// Builds both classes complete, members included.
    CoreModuleDefinition();
    ~CoreModuleDefinition() override;

    ObjectClassDefinition* getObjectClass() const noexcept { return mObjectClass.get(); }
    UniqueObjectClassDefinition* getUniqueObjectClass() const noexcept { return mUniqueObjectClass.get(); }

private:
    const base::core::SmartPtr<ObjectClassDefinition> mObjectClass;
    const base::core::SmartPtr<UniqueObjectClassDefinition> mUniqueObjectClass;
};

} // namespace orrery::core
