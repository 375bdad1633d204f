// orrery/core/Model.h — the registry of every schema module of one process side. Readers, the protocol and
// the expression language find classes and enumerations here by qualified name ("module.name") or by id; the
// ids are therefore unique across all modules of one model. Registration happens on one thread at start-up;
// afterwards every lookup is read-only and needs no lock.
#pragma once

#include "orrery/core/ClassIdentifier.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orrery::core {

class ClassDefinition;
class CoreModuleDefinition;
class Definition;
class EnumDefinition;
class ExpressionEvaluator;
class ModuleDefinition;

class Model : public base::core::Object {
public:
    /// Registers the core module, so that "core.object" and "core.unique_object" are known from the start.
    Model();
    ~Model() override;

    /// Takes a reference to the module, gives it this model and enters its classes and enumerations as they
    /// are now: definitions added to the module later are not seen. Nothing is checked: a name or id already
    /// present maps to the definition added last, while the lists keep both.
    void addModule(ModuleDefinition* module);
    /// Changes with every addModule, and no two models share a value: a cached lookup that remembers the
    /// revision it was made in knows when the registry may answer differently. Never 0.
    std::uint64_t getRevision() const noexcept { return mRevision; }
    ModuleDefinition* getModule(const base::core::String& name) const;
    CoreModuleDefinition* getCoreModule() const noexcept { return mCoreModule.get(); }
    /// Distinct names: a module name registered twice counts once.
    std::size_t getModuleCount() const noexcept { return mModulesByName.size(); }
    const std::vector<base::core::SmartPtr<ModuleDefinition>>& getModules() const noexcept { return mModules; }

    ClassDefinition* getClass(const base::core::String& qualifiedName) const;
    /// id 0 never matches.
    ClassDefinition* getClass(std::int32_t id) const;
    /// The class an input names; never null. A non-zero id is looked up by id alone (UnknownClassIDException
    /// when unknown, whatever the name), id 0 by qualified name (UnknownClassNameException).
    ClassDefinition* getClass(const io::ClassIdentifier& identifier) const;
    std::size_t getClassCount() const noexcept { return mClassesByQualifiedName.size(); }
    const std::vector<ClassDefinition*>& getClasses() const noexcept { return mClasses; }

    EnumDefinition* getEnum(const base::core::String& qualifiedName) const;
    EnumDefinition* getEnum(std::int32_t id) const;
    std::size_t getEnumCount() const noexcept { return mEnumsByQualifiedName.size(); }
    const std::vector<EnumDefinition*>& getEnums() const noexcept { return mEnums; }

    /// The class of that qualified name, else the enumeration, else null.
    Definition* getDefinition(const base::core::String& qualifiedName) const;

    /// What evaluates the class invariants of this model's objects; null (the default) makes every invariant
    /// fail as one that cannot be evaluated. Set at start-up like the modules; evaluator is not counted and must
    /// outlive the model's invariant checks.
    void setExpressionEvaluator(ExpressionEvaluator* evaluator) noexcept { mExpressionEvaluator = evaluator; }
    ExpressionEvaluator* getExpressionEvaluator() const noexcept { return mExpressionEvaluator; }

private:
    base::core::SmartPtr<CoreModuleDefinition> mCoreModule;
    std::vector<base::core::SmartPtr<ModuleDefinition>> mModules;
    std::vector<ClassDefinition*> mClasses;
    std::map<base::core::String, ModuleDefinition*> mModulesByName;
    std::map<base::core::String, ClassDefinition*> mClassesByQualifiedName;
    std::map<std::int32_t, ClassDefinition*> mClassesById;
    std::vector<EnumDefinition*> mEnums;
    std::map<base::core::String, EnumDefinition*> mEnumsByQualifiedName;
    std::map<std::int32_t, EnumDefinition*> mEnumsById;
    ExpressionEvaluator* mExpressionEvaluator = nullptr;
    std::uint64_t mRevision = 0;
};

} // namespace orrery::core
