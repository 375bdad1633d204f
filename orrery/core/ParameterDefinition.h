// orrery/core/ParameterDefinition.h — one named, typed parameter of an operation. The operation that adds it
// becomes its holder, and through it the parameter belongs to the module of the operation's class. Built with
// the schema and read-only afterwards.
#pragma once

#include "orrery/core/Definition.h"

namespace orrery::core {

class OperationDefinition;

class ParameterDefinition : public DefinitionWithType {
public:
    /// The operation that holds the parameter; null until one adds it. The operation owns the parameter, so the
    /// link never outlives its target.
    OperationDefinition* getOperation() const noexcept { return mOperation; }
    /// Only for OperationDefinition::addParameter.
    void setOperation(OperationDefinition* operation) noexcept { mOperation = operation; }
    /// The module of the operation's class; null while no operation holds the parameter.
    ModuleDefinition* getModule() const override;

protected:
    using DefinitionWithType::DefinitionWithType;

private:
    OperationDefinition* mOperation = nullptr;
};

} // namespace orrery::core
