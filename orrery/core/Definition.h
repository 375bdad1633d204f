// orrery/core/Definition.h — the roots of the run-time schema: every module, class, enumeration, member and
// parameter is a Definition with a snake_case wire name; those that stand for values also have a Type. The
// schema is built once at start-up and read-only afterwards, so definitions are shared by all threads unlocked.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::core {

class Model;
class ModuleDefinition;
class Type;

class Definition : public base::core::Object {
public:
    const base::core::String& getName() const noexcept { return mName; }
    /// The module the definition belongs to; null while it belongs to none.
    virtual ModuleDefinition* getModule() const = 0;
    /// The model of the module; null while the definition is in no registered module.
    virtual Model* getModel() const;

protected:
    explicit Definition(const base::core::String& name) : mName(name) {}
    ~Definition() override = default;

private:
    const base::core::String mName;
};

class DefinitionWithType : public Definition {
public:
    /// The type of the values the definition stands for. Composed types may be made per call, so the caller
    /// gets its own reference.
    virtual base::core::SmartPtr<Type> getType() const = 0;

protected:
    using Definition::Definition;
};

/// A member that a type offers to expressions: the members of a class (attributes, relationships, operations)
/// and the built-in members of the built-in types ("string", "round_int32", …). One base for both lets a type
/// list all of its members in one vector.
class TypeMemberDefinition : public DefinitionWithType {
protected:
    using DefinitionWithType::DefinitionWithType;
};

} // namespace orrery::core
